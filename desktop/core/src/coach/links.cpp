/*
 * Decides whether a link from an answer may open, then hands it to the shell. The text is parsed
 * first and the tests run on the parsed parts, with the host rules in a helper of their own. The
 * parser's serialisation is passed on instead of the page's input.
 */
#include "coach/links.hpp"

#include "text/decimal.hpp"
#include "text/web_url.hpp"

namespace tvl::coach {

namespace {

// "localhost", with a trailing dot or as the last label, names this machine.
bool loopback_name(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return host == "localhost" || host.ends_with(".localhost");
}

bool dotted_decimal(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    auto dot = host.find('.', start);
    // On the last part `dot` is npos, and substr clamps the huge count to the end of the host.
    auto part = host.substr(start, dot - start);
    if (part.size() > 3 || !text::decimal_at_most(part, 255)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool link_host(std::string_view host) {
  if (host.find('.') == std::string_view::npos) return false;
  // "localhost." has a dot and so passes the test above; it is caught here once its trailing dot
  // is dropped.
  if (loopback_name(host)) return false;
  if (dotted_decimal(host) || host.starts_with('[') || host.find(':') != std::string_view::npos) return false;
  return true;
}

std::optional<std::string> link_allowed(std::string_view link) {
  if (link.size() > kMaxLinkBytes) return std::nullopt;
  auto url = text::parse_web_url(link);
  if (!url || url->scheme != "https") return std::nullopt;
  if (!url->username.empty() || !url->password.empty()) return std::nullopt;
  if (url->host.empty() || url->host_is_ip || !link_host(url->host)) return std::nullopt;
  return url->href();
}

std::expected<json::Json, std::string> coach_open_source(shell::Shell& shell, std::string_view url) {
  auto href = link_allowed(url);
  if (!href) return std::unexpected(std::string(kLinkNotAllowed));
  if (auto opened = shell.open_link(*href); !opened) return std::unexpected(shell::error_text(opened.error()));
  return json::Json(nullptr);
}

}  // namespace tvl::coach
