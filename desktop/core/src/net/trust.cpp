/*
 * Picks the root certificates for two kinds of connection, each from an optional PEM file. An
 * unset or empty file name quietly selects the default, while a file that fails to read or holds
 * no certificate marker is logged as a warning first. For local peers a good file replaces the
 * embedded root; for the site it is added to the system's roots.
 */
#include "net/trust.hpp"

#include "embed/embed.hpp"

#include "files/atomic.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::embed::certs {
const Asset* find(std::string_view path);
}

namespace tvl::net {

std::string_view game_publisher_root_pem() {
  const auto* asset = embed::certs::find("game-publisher-root.pem");
  // An asset that is not found gives an empty view, which local_peer_root passes on as an empty
  // string.
  return asset ? asset->text() : std::string_view();
}

std::string local_peer_root(const std::optional<std::string>& file) {
  if (!file || file->empty()) return std::string(game_publisher_root_pem());
  auto pem = files::read(*file);
  // Only the marker is looked for; the PEM is not parsed here.
  if (!pem || pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    log::warn(log::kLeagueTarget, "local peer root unreadable, using the built-in root",
              {{"file", *file}, {"error", pem ? std::string("no certificate in the file") : pem.error()}});
    return std::string(game_publisher_root_pem());
  }
  // Copied, not moved: at -O3 GCC 12 reads the move out of the expected as an overread.
  return std::string(*pem);
}

Trust site_trust(const std::optional<std::string>& file) {
  if (!file || file->empty()) return Trust::system();
  auto pem = files::read(*file);
  if (!pem || pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    log::warn(log::kApiTarget, "extra site roots unreadable, using the system roots",
              {{"file", *file}, {"error", pem ? std::string("no certificate in the file") : pem.error()}});
    return Trust::system();
  }
  log::info(log::kApiTarget, "extra site roots in use", {{"file", *file}});
  return Trust::system_plus(std::move(*pem));
}

}  // namespace tvl::net
