/*
 * Decides whether an address may receive an upload, and turns a hexadecimal hash into a header
 * value. The address is parsed, held to https and normalized before its path is compared, and the
 * text handed back is that same normalized form, so what was checked is what gets used.
 */
#include "api/storage_url.hpp"

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "net/form.hpp"
#include "text/encode.hpp"

namespace tvl::api {
namespace {

constexpr std::string_view kSignedUploadPath = "/storage/v1/object/upload/sign/";
constexpr std::array<std::string_view, 3> kUploadFolders = {"/desktop-replays/", "/desktop-clips/", "/desktop-recordings/"};
constexpr std::string_view kSignatureName = "X-Amz-Signature";

bool has_signature(std::string_view query) { return net::query_value(query, kSignatureName).has_value(); }

}  // namespace

std::optional<std::string> checked_upload_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  if (u.scheme_id() != boost::urls::scheme::https) return std::nullopt;
  // Must come before the prefix tests: "/desktop-clips/../x" starts with an upload folder as text,
  // but becomes "/x" here and is refused.
  u.normalize_path();
  std::string_view path = u.encoded_path();
  bool ok = path.starts_with(kSignedUploadPath);
  if (!ok)
    for (auto folder : kUploadFolders)
      if (path.starts_with(folder)) ok = u.has_query() && has_signature(u.encoded_query());
  if (!ok) return std::nullopt;
  return std::string(u.buffer());
}

bool check_upload_url(std::string_view url) { return checked_upload_url(url).has_value(); }

std::optional<std::string> checksum_header(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  auto bytes = text::unhex(hex);
  if (!bytes) return std::nullopt;
  return text::base64(*bytes);
}

}  // namespace tvl::api
