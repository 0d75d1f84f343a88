/*
 * Turns a remote picture's address into a "data:" address, from a cache file or a download. The
 * art task checks the address, looks for the cache file, and on a miss calls the fetch function it
 * was given and saves the result. The picture type comes from the extension in the address, not
 * from the bytes or the server's answer.
 */
#include "app/art.hpp"

#include <boost/url/parse.hpp>

#include "api/api.hpp"
#include "files/atomic.hpp"
#include "net/body.hpp"
#include "text/ascii.hpp"
#include "text/encode.hpp"

namespace tvl::app {

namespace {

// Leaves out query and fragment, so "/a.png?v=2" still ends in its extension for
// image_type_for_path.
std::optional<std::string> path_of(std::string_view address) {
  auto u = boost::urls::parse_uri(address);
  if (!u) return std::nullopt;
  return std::string(u->encoded_path());
}

constexpr auto kArtTimeout = std::chrono::seconds(20);
// A cached picture is named by the first 12 bytes of its address's SHA-256.
constexpr std::size_t kCacheNameDigits = 24;
}  // namespace

std::optional<std::string> image_type_for_path(std::string_view path) {
  // Takes the last dot of the whole path: "/img/Ahri.PNG" gives "png", while "/v1.2/ahri" gives
  // "2/ahri" and so no type.
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto ext = text::ascii_lower(path.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  return std::nullopt;
}

bool art_address_allowed(std::string_view address) {
  auto u = boost::urls::parse_uri(address);
  if (!u || text::ascii_lower(u->scheme()) != "https") return false;
  // A port equal to the scheme's default is no port at all once parsed.
  if (u->has_port() && u->port() != "443") return false;
  if (u->has_userinfo()) return false;
  auto host = text::ascii_lower(u->encoded_host());
  bool known = false;
  // The whole host must be equal: a subdomain or a longer name that ends in a listed host is
  // refused.
  for (auto h : kArtHosts) known = known || host == h;
  return known && image_type_for_path(u->encoded_path()).has_value();
}

// The whole address is hashed, query included, so "a.png?v=1" and "a.png?v=2" get separate files.
// The name has no extension, which is why a cached picture's type is read from the address again.
std::filesystem::path art_cache_path(const std::filesystem::path& art_dir, std::string_view address) {
  return art_dir / text::sha256_hex(address).substr(0, kCacheNameDigits);
}

std::optional<std::string> art_data_url(std::string_view address, std::string_view bytes) {
  auto path = path_of(address);
  if (!path) return std::nullopt;
  auto type = image_type_for_path(*path);
  if (!type) return std::nullopt;
  return "data:" + *type + ";base64," + text::base64(bytes);
}

runtime::Task<std::expected<std::string, api::ApiError>> fetch_art(api::Api& api, std::string address) {
  if (!art_address_allowed(address)) co_return std::unexpected(api::ApiError::unexpected());
  net::Request request;
  // Copied rather than moved, because the error paths below still need the address to strip it
  // from their texts.
  request.url = address;
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kArtTimeout);
  auto stream = co_await api.http().open(std::move(request));
  if (!stream) co_return std::unexpected(api::ApiError::unreachable(api::without_url(stream.error().text(), address)));
  int status = (*stream)->status();
  if (status < 200 || status > 299) co_return std::unexpected(api::ApiError::http(static_cast<std::uint16_t>(status)));
  auto body = co_await net::read_body(**stream, kArtMaxBytes);
  // A body over the limit is "unexpected" rather than "unreachable", since the server did answer.
  if (!body && body.error().kind == net::Error::Kind::TooLarge) co_return std::unexpected(api::ApiError::unexpected());
  if (!body) co_return std::unexpected(api::ApiError::unreachable(api::without_url(body.error().text(), address)));
  co_return std::move(*body);
}

runtime::Task<std::expected<std::string, std::string>> art(ArtFetch fetch, std::filesystem::path art_dir,
                                                           std::string address) {
  if (!art_address_allowed(address)) co_return std::unexpected(std::string(kArtHostNotAllowed));
  auto file = art_cache_path(art_dir, address);
  // Tasks are made before they are awaited: g++ 12 destroys a lambda temporary of an awaited
  // expression twice.
  auto read = runtime::blocking([file] { return files::read(file); });
  auto cached = co_await std::move(read);
  std::string bytes;
  // A failed read and an empty file both lead to a download; a cache problem does not fail the
  // command by itself.
  if (cached && !cached->empty()) {
    bytes = std::move(*cached);
  } else {
    auto fetched = co_await fetch(address);
    // Leaves before the write, so a failure is not cached and the next call fetches again.
    if (!fetched) co_return std::unexpected(api::api_error_display(fetched.error()));
    bytes = std::move(*fetched);
    // A failed write only means the next call downloads again.
    auto write = runtime::blocking([file, bytes] { return files::save(file, [&] { return bytes; }); });
    (void)co_await std::move(write);
  }
  auto url = art_data_url(address, bytes);
  if (!url) co_return std::unexpected(std::string(kBadArt));
  co_return *url;
}

bool is_site_link(std::string_view address, const std::vector<std::string>& origins, std::string_view chosen) {
  auto under = [&](std::string_view origin) {
    return !origin.empty() && address.size() > origin.size() && address.starts_with(origin) &&
           address[origin.size()] == '/';
  };
  for (const auto& o : origins)
    if (under(o)) return true;
  return under(chosen);
}

}  // namespace tvl::app
