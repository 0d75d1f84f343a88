/*
 * Checks or encodes values before they enter a path or query. In the clip query a member that
 * fails its check is left out without an error, so a bad filter widens the list instead of failing
 * the call.
 */
#include "api/query.hpp"

#include <algorithm>
#include <array>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "net/form.hpp"
#include "text/decimal.hpp"

namespace tvl::api {
namespace {

constexpr std::array<std::string_view, 5> kMomentKinds = {"kill", "death", "assist", "request", "objective"};
constexpr std::size_t kCursorMax = 512;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

// In "EUW1_123" the bar is at index 4, which is also the length of the platform part.
bool is_match_id(std::string_view s) {
  auto bar = s.find('_');
  if (bar == std::string_view::npos || bar < 2 || bar > 5) return false;
  auto platform = s.substr(0, bar), game = s.substr(bar + 1);
  return std::all_of(platform.begin(), platform.end(), [](char c) { return is_upper(c) || text::is_digit(c); }) &&
         text::all_digits(game);
}

std::string encode_component(std::string_view s) { return boost::urls::encode(s, boost::urls::unreserved_chars); }

std::string encode_segment(std::string_view s) {
  // Dots are unreserved, so `encode_component` would leave ".." as it is; here it becomes
  // "%2E%2E". An empty segment stays empty.
  if (s.find_first_not_of('.') != std::string_view::npos) return encode_component(s);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) out += "%2E";
  return out;
}

std::string clips_query(const CloudQuery& q) {
  std::vector<std::string> items;
  // The match and kind checks admit no character that needs encoding; the cursor is free text, so
  // it is limited in length and encoded.
  if (q.match && is_match_id(*q.match)) items.push_back("match=" + *q.match);
  if (q.kind && std::find(kMomentKinds.begin(), kMomentKinds.end(), *q.kind) != kMomentKinds.end())
    items.push_back("kind=" + *q.kind);
  if (q.cursor && !q.cursor->empty() && q.cursor->size() <= kCursorMax) items.push_back("cursor=" + net::form_encode(*q.cursor));
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "?" : "&") + item;
  return out;
}

}  // namespace tvl::api
