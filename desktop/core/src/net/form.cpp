/*
 * Encodes and decodes form texts, and finds one parameter in a query by splitting the raw text
 * first and decoding the pieces after.
 */
#include "net/form.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>

#include "text/encode.hpp"

namespace tvl::net {

namespace {

constexpr boost::urls::grammar::lut_chars kFormKept(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._");

}  // namespace

std::string form_encode(std::string_view s) {
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return boost::urls::encode(s, kFormKept, opts);
}

std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
      continue;
    }
    // Two more characters must follow: in "%41" the last index read is 2, below the size of 3,
    // while "%4" is kept as text.
    if (s[i] == '%' && i + 2 < s.size()) {
      if (auto byte = text::unhex(s.substr(i + 1, 2))) {
        out += *byte;
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    // Split before decoding, so an encoded separator stays data: "a%3Db=1" has the name "a=b" and
    // the value "1".
    if (form_decode(part.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : form_decode(part.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace tvl::net
