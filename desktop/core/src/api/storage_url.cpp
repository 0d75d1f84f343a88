#include "api/storage_url.hpp"

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <openssl/evp.h>

namespace tvl::api {
namespace {

constexpr std::string_view kSignedUploadPath = "/storage/v1/object/upload/sign/";
constexpr std::array<std::string_view, 3> kUploadFolders = {"/desktop-replays/", "/desktop-clips/", "/desktop-recordings/"};
constexpr std::string_view kSignatureName = "X-Amz-Signature";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query name as form decoding reads it: "+" is a space, percent escapes decoded.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
             hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else out += s[i];
  }
  return out;
}

bool has_signature(std::string_view query) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    if (form_decode(piece.substr(0, piece.find('='))) == kSignatureName) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> checked_upload_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  if (u.scheme_id() != boost::urls::scheme::https) return std::nullopt;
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
  std::array<unsigned char, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  std::array<unsigned char, 45> out{};
  int n = EVP_EncodeBlock(out.data(), bytes.data(), static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

}  // namespace tvl::api
