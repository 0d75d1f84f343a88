/*
 * Splits an absolute web URL into its parts and normalises each one, so that different spellings
 * of an address end up as the same text. The parser works from left to right: blanks, scheme,
 * authority, path, query and fragment, each step cutting its piece off the front of one view. The
 * authority step hands the host to a chain of percent-decoding, domain mapping and the IPv4
 * reader, and a failure there fails the whole URL. Path, query and fragment cannot fail; they are
 * only percent-encoded, each with its own set of bytes. Serialising joins the stored parts without
 * encoding them again.
 */
#include "text/web_url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <vector>

#include "text/ascii.hpp"
#include "text/decimal.hpp"
#include "text/encode.hpp"
#include "text/unicode.hpp"

namespace tvl::text {

namespace {

// Percent-encode sets of the URL standard, as tests on one byte.
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool in_query_set(unsigned char c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
// "%" is in none of these sets, so escapes already in the input stay as they are and are not
// encoded twice.
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
// The range from "[" to "^" also covers the backslash and "]".
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

// Works on bytes, not characters: "é" (C3 A9) becomes "%C3%A9", with upper-case digits.
template <class InSet>
std::string percent_encode(std::string_view s, InSet in_set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hexadecimal digits after it is copied unchanged: "%4G" stays "%4G", while
    // "%41" gives "A".
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Doubles as the list of accepted schemes: none here makes parse_web_url refuse the URL.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// One part of an IPv4 host: decimal, octal ("0" first) or hex ("0x" first); none on failure.
// Values past 2^32 are capped, since they fail the range test anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // A lone "0" stays decimal. "0x" with nothing after it leaves no digits and gives 0, and "08"
  // fails because 8 is no octal digit.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : part) {
    int d = hex_digit(c);
    if (d < 0 || d >= radix) return std::nullopt;
    // The cap of 2^40 lies above the largest limit in browser_ipv4, 2^32, and leaves room for the
    // next multiplication by 16, so long digit runs cannot wrap round to a small value.
    v = std::min<std::uint64_t>(v * radix + d, std::uint64_t(1) << 40);
  }
  return v;
}

// Holds at least one part, even for empty text; "a." gives "a" and "". Callers rely on this when
// they use back().
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be an IPv4 address, by its last label; one trailing dot is ignored.
// A label of digits alone counts even when it is no valid number: "a.08" is then refused by
// browser_ipv4 instead of passing as a domain.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (last.empty()) return false;
  return all_digits(last) || ipv4_number(last).has_value();
}

bool forbidden_domain_byte(unsigned char c) {
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  return c <= 0x1F || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

const UIDNA* uts46() {
  // Opened once, on first use, and kept for the life of the process. If ICU cannot open it, the
  // null stays and each name that needs the mapping is refused.
  static UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                  UIDNA_NONTRANSITIONAL_TO_UNICODE,
                              &status);
    return U_FAILURE(status) ? nullptr : p;
  }();
  return idna;
}

// Domain to ASCII without the strict DNS length and hyphen checks, as browsers run it.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool plain = true;
  for (unsigned char c : domain) plain = plain && c < 0x80;
  if (plain) {
    // An ASCII name needs only lower-casing, unless a label starts with "xn--": such a label must
    // go through ICU, which checks that it decodes to a valid name.
    auto lower = ascii_lower(domain);
    bool punycode = lower.starts_with("xn--") || lower.find(".xn--") != std::string::npos;
    if (!punycode) return lower;
  }
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  auto n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                  static_cast<int32_t>(out.size()), &info, &status);
  // An output longer than the buffer is also reported as a failure status, so a cut-off name is
  // never returned.
  if (U_FAILURE(status)) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Errors outside the ignored length and hyphen ones, such as a disallowed character, refuse the
  // domain.
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool looks_like_ipv6(std::string_view inside) {
  if (inside.empty()) return false;
  for (char c : inside)
    if (!(hex_digit(c) >= 0 || c == ':' || c == '.')) return false;
  return inside.find(':') != std::string_view::npos;
}

struct Host {
  std::string text;
  bool ip = false;
};

std::optional<Host> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || !looks_like_ipv6(input.substr(1, input.size() - 2))) return std::nullopt;
    // The brackets stay part of the host, so href() can put a port after it without ambiguity.
    return Host{ascii_lower(input), true};
  }
  // Decoding comes before the mapping and the forbidden-byte test, so an escaped delimiter is
  // judged as the character it stands for: "a%2Fb" becomes "a/b" and is refused.
  auto domain = replace_invalid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (unsigned char c : *ascii)
    if (forbidden_domain_byte(c)) return std::nullopt;
  // Tested on the mapped name, so digits that ICU turns into ASCII are read as an address too.
  if (ends_in_a_number(*ascii)) {
    auto v4 = browser_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return Host{*v4, true};
  }
  return Host{*ascii, false};
}

bool single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  auto l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

std::optional<std::string> browser_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is allowed, as in "127.1."; a second one leaves an empty part, which fails as
  // a number.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
         "." + std::to_string(v & 255);
}

std::string WebUrl::href() const {
  std::string out = scheme + "://";
  // A password without a user name is written as ":password@".
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  // An empty query that is present still writes its "?", which keeps "/a?" apart from "/a"; the
  // fragment works the same way.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

namespace {

// The text without its leading and trailing controls and spaces, and without tabs and line
// breaks anywhere.
std::string without_blanks(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  return input;
}

// The user information, host and port of `authority` into `url`; false when it holds none of a
// URL's hosts or a port that is not one.
bool read_authority(std::string_view authority, std::uint16_t default_port_of, WebUrl& url) {
  // The last "@" ends the user information, so earlier ones belong to it and are encoded as "%40".
  // Within it the first colon starts the password, and later colons become "%3A".
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    auto userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
    auto colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), in_userinfo_set);
    if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), in_userinfo_set);
  }
  // The port follows the last colon outside brackets.
  std::size_t port_colon = std::string_view::npos;
  // Colons inside an IPv6 address must not be taken for the port's: in "[::1]:8080" only the one
  // after "]" counts.
  bool in_brackets = false;
  for (std::size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') in_brackets = true;
    else if (authority[k] == ']') in_brackets = false;
    else if (authority[k] == ':' && !in_brackets) {
      port_colon = k;
      break;
    }
  }
  auto host_text = authority.substr(0, port_colon);
  if (host_text.empty()) return false;
  if (port_colon != std::string_view::npos) {
    auto port_text = authority.substr(port_colon + 1);
    // A colon with nothing after it is accepted and means no port.
    if (!port_text.empty()) {
      auto port = decimal_at_most(port_text, 65535);
      if (!port) return false;
      if (*port != default_port_of) url.port = static_cast<std::uint16_t>(*port);
    }
  }
  auto host = parse_host(host_text);
  if (!host) return false;
  url.host = std::move(host->text);
  url.host_is_ip = host->ip;
  return true;
}

// The path's segments to "?" or "#", "." and ".." resolved, each percent-encoded: "/a/b".
std::string resolved_path(std::string_view path_text) {
  // Only one leading separator goes. An empty path still passes once through the loop, adds one
  // empty segment and comes out as "/".
  if (!path_text.empty() && (path_text.front() == '/' || path_text.front() == '\\')) path_text.remove_prefix(1);
  std::vector<std::string> segments;
  for (;;) {
    auto cut = path_text.find_first_of("/\\");
    auto segment = path_text.substr(0, cut);
    bool last = cut == std::string_view::npos;
    if (double_dot(segment)) {
      // ".." at the root has nothing to remove and is dropped, so a path cannot climb above "/".
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty one behind to keep the closing slash: "/a/b/.."
      // becomes "/a/", not "/a".
      if (last) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, in_path_set));
    }
    if (last) break;
    path_text.remove_prefix(cut + 1);
  }
  std::string path;
  for (const auto& seg : segments) path += "/" + seg;
  return path;
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view raw) {
  std::string input = without_blanks(raw);
  // The views below point into `input`, which must outlive them; the result holds its own strings.
  std::string_view s = input;

  if (s.empty() || !is_ascii_alpha(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && (is_ascii_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' ||
                          s[i] == '.'))
    ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  WebUrl url;
  url.scheme = ascii_lower(s.substr(0, i));
  auto default_port_of = default_port(url.scheme);
  if (!default_port_of) return std::nullopt;
  s.remove_prefix(i + 1);
  while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);

  auto authority_end = s.find_first_of("/\\?#");
  if (!read_authority(s.substr(0, authority_end), *default_port_of, url)) return std::nullopt;
  s = authority_end == std::string_view::npos ? std::string_view() : s.substr(authority_end);

  // Whichever of "?" and "#" comes first ends the path; after a "#", a "?" is just part of the
  // fragment.
  auto path_end = s.find_first_of("?#");
  url.path = resolved_path(s.substr(0, path_end));
  s = path_end == std::string_view::npos ? std::string_view() : s.substr(path_end);

  if (s.starts_with('?')) {
    auto end = s.find('#');
    url.query = percent_encode(s.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1),
                               in_special_query_set);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  if (s.starts_with('#')) url.fragment = percent_encode(s.substr(1), in_fragment_set);
  return url;
}

}  // namespace tvl::text
