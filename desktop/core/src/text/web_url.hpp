#pragma once
// Absolute URLs of the special web schemes (http, https, ws, wss, ftp) parsed and serialised the
// way browsers do: tabs and line breaks dropped, backslashes as slashes, hosts lower-cased and
// mapped to ASCII, IPv4 hosts in every form browsers accept (0x7f.1, 127.1., 2130706433) written
// as four decimals, dot segments resolved, and the browsers' percent-encoding. `file` and other
// schemes are not parsed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::text {

struct WebUrl {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::string host;                    // ASCII domain, dotted IPv4, or a bracketed IPv6 form
  bool host_is_ip = false;             // an IPv4 or IPv6 address
  std::optional<std::uint16_t> port;   // none for the scheme's default
  std::string path;                    // "/" and the segments
  std::optional<std::string> query;    // without the "?"
  std::optional<std::string> fragment; // without the "#"

  // The URL's serialisation ("href").
  std::string href() const;
};

std::optional<WebUrl> parse_web_url(std::string_view input);

// A host that reads as an IPv4 address under the browsers' rules (parts in decimal, octal or hex),
// as its four-decimal form; none when it does not read as one.
std::optional<std::string> browser_ipv4(std::string_view host);

}  // namespace tvl::text
