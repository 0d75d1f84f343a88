#include "league/loopback.hpp"

#include <boost/url/parse.hpp>

#include "text/decimal.hpp"

namespace tvl::league {

namespace urls = boost::urls;

std::string local_error_text(const LocalError& e) {
  switch (e.kind) {
    case LocalError::Kind::NotLoopback: return "refusing non-loopback host in " + e.detail;
    case LocalError::Kind::NotRunning: return "nothing is listening (connection refused)";
    case LocalError::Kind::Timeout: return "request timed out";
    case LocalError::Kind::Status: return "HTTP " + std::to_string(e.status) + " for " + e.path;
    case LocalError::Kind::Json: return "invalid JSON for " + e.path + ": " + e.detail;
    case LocalError::Kind::Transport: break;
  }
  return "transport error: " + e.detail;
}

std::expected<std::string, LocalError> require_loopback(std::string_view url) {
  auto refuse = [&] { return std::unexpected(LocalError::not_loopback(std::string(url))); };
  std::string_view rest;
  for (std::string_view scheme : {"https://", "http://", "wss://"})
    if (url.starts_with(scheme)) {
      rest = url.substr(scheme.size());
      break;
    }
  if (rest.data() == nullptr) return refuse();
  if (rest.substr(0, rest.find_first_of(":/")) != "127.0.0.1") return refuse();
  // A port, when written, is a decimal number up to 65535 (the parser below reads "abc" or
  // "99999" as no port at all).
  if (auto after = rest.substr(9); after.starts_with(':')) {
    auto port = after.substr(1, after.find_first_of("/?#") - 1);
    if (!port.empty() && !text::decimal_at_most(port, 65535)) return refuse();
  }

  // The text check alone reads "https://127.0.0.1:1@evil.example/" as loopback; a URL parser,
  // like the HTTP client's, reads the host as evil.example. Both must agree.
  auto parsed = urls::parse_uri(url);
  if (!parsed) return refuse();
  const auto& u = *parsed;
  if (u.has_userinfo() || u.host_type() != urls::host_type::ipv4 || u.encoded_host() != "127.0.0.1") return refuse();
  if (u.has_port() && !u.port().empty() && u.port_number() == 0) return refuse();

  std::string out(u.scheme());
  out += "://127.0.0.1";
  if (u.has_port() && !u.port().empty()) {
    out += ':';
    out += u.port();
  }
  out += u.encoded_path();
  if (u.has_query()) {
    out += '?';
    out += u.encoded_query();
  }
  return out;
}

std::expected<std::string, LocalError> loopback_url(std::string_view base, std::string_view path) {
  std::string url = std::string(base) + std::string(path);
  if (!path.starts_with('/')) return std::unexpected(LocalError::not_loopback(url));
  return require_loopback(url);
}

}  // namespace tvl::league
