/*
 * Does the text work of the browser sign-in, with no I/O of its own: it builds the addresses that
 * go out and judges the request that comes back. The state put into the redirect address must be
 * the one later given to the parser, which checks it before it believes anything else in the
 * query. The parser's outcome then decides which of the HTTP answers built here is sent.
 */
#include "auth/redirect.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "net/form.hpp"
#include "text/utf8.hpp"

namespace tvl::auth {

namespace {

// Measured in bytes after decoding; a code of exactly 512 still passes.
constexpr std::size_t kMaxCodeBytes = 512;

// Compares every byte, whatever the first difference, so the time does not tell where it is.
bool same_bytes(std::string_view a, std::string_view b) {
  // Leaving early here tells only the length, which is the same for every state that pkce_pair
  // makes.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string_view trim_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

}  // namespace

std::string_view provider_name(Provider p) { return p == Provider::Google ? "google" : "discord"; }

std::string utf8_lossy(std::string_view s) {
  if (text::is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = byte(i);
    // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so 2 bytes. A continuation byte
    // such as 0x82 matches no pattern and gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len > 0 && i + len <= s.size() && text::is_valid_utf8(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Each bad byte gets its own U+FFFD and the scan moves on by one, so a valid character after
      // it is kept. A trailing E2 82, cut off before its third byte, becomes two marks.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string redirect_url(std::uint16_t port, std::string_view state) {
  // The state goes in unescaped, which holds for the base64url text of pkce_pair but not for
  // arbitrary text.
  return "http://127.0.0.1:" + std::to_string(port) + "/callback?state=" + std::string(state);
}

std::optional<std::string> authorize_url(std::string_view auth_base, Provider provider, std::string_view redirect,
                                         std::string_view challenge) {
  std::string text = std::string(trim_slashes(auth_base)) + "/auth/v1/authorize";
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  std::string query;
  auto add = [&](std::string_view name, std::string_view value) {
    if (!query.empty()) query += '&';
    // The redirect address has its own "?" and "="; encoding keeps it a single value.
    query += net::form_encode(name) + "=" + net::form_encode(value);
  };
  add("provider", provider_name(provider));
  add("redirect_to", redirect);
  add("code_challenge", challenge);
  add("code_challenge_method", "s256");
  if (provider == Provider::Discord) add("scopes", "identify email");
  boost::urls::url url(*parsed);
  if (url.has_query() && !url.encoded_query().empty()) query = std::string(url.encoded_query()) + "&" + query;
  // The pairs are already encoded; set_query would escape their percent signs a second time.
  url.set_encoded_query(query);
  return std::string(url.buffer());
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  auto value = net::query_value(query, name);
  if (!value) return std::nullopt;
  return utf8_lossy(*value);
}

// Reads only the request line, so headers play no part. "GET /callback?state=S&code=abc HTTP/1.1"
// with expected state S gives RedirectCode "abc".
RedirectOutcome parse_redirect(std::string_view request, std::string_view expected_state) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return NotCallback{};
  // Takes the next word off the front of the line, so the order of the calls matters: method
  // first, then target.
  auto next_word = [&line]() {
    auto start = line.find_first_not_of(" \t\v\f\r");
    if (start == std::string_view::npos) {
      line = {};
      return std::string_view{};
    }
    line.remove_prefix(start);
    auto end = line.find_first_of(" \t\v\f\r");
    std::string_view word = line.substr(0, end);
    line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    return word;
  };
  if (next_word() != "GET") return NotCallback{};
  std::string_view target = next_word();
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  if (path != "/callback") return NotCallback{};

  // A missing state counts as empty and so fails against a real one. This check comes before
  // "error" and "code", so a refusal meant for another sign-in is not taken as this one's.
  std::string state = query_param(query, "state").value_or("");
  if (!same_bytes(state, expected_state)) return RedirectRejected{{LoopbackError::Kind::StateMismatch, 0}};
  if (auto error = query_param(query, "error")) return RedirectDenied{*error};
  auto code = query_param(query, "code");
  if (!code || code->empty() || code->size() > kMaxCodeBytes) return RedirectRejected{{LoopbackError::Kind::Malformed, 0}};
  return RedirectCode{*code};
}

std::string not_found_answer() { return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"; }

std::string page_answer(bool success) {
  std::string text = success ? "Pronto! Pode fechar esta aba e voltar pro app."
                             : "Não deu pra entrar. Volte pro app e tente de novo.";
  std::string page =
      "<!doctype html><meta charset=utf-8><title>Tovrel</title><body style=\"background:#07080a;color:#f1f3f5;"
      "font:16px system-ui;display:grid;place-items:center;height:100vh;margin:0\"><p>" +
      text + "</p>";
  // Content-Length counts bytes, not characters: the "ã" in the failure text takes two in UTF-8.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

}  // namespace tvl::auth
