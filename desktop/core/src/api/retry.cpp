/*
 * Extracts a wait time and a reason from error answers whose content may be malformed. Parsing
 * problems are not reported: the wait falls back to a default, and the reason is simply absent.
 */
#include "api/retry.hpp"

#include <algorithm>

#include "json/json.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace tvl::api {
namespace {

std::optional<std::uint64_t> header_seconds(std::string_view h) {
  return text::unsigned_decimal64(text::trim(h));
}

std::uint64_t body_seconds(std::string_view body) {
  if (body.size() > kErrorBodyLimit) return kDefaultRetryS;
  auto j = json::parse(body);
  if (!j || !j->is_object()) return kDefaultRetryS;
  auto it = j->find("retryAfterS");
  // A negative, fractional or quoted number is not an unsigned integer and gives the default.
  if (it == j->end() || !it->is_number_unsigned()) return kDefaultRetryS;
  return it->get<std::uint64_t>();
}

}  // namespace

std::uint64_t retry_after_secs(const std::optional<std::string>& header, std::string_view body) {
  std::optional<std::uint64_t> v;
  if (header) v = header_seconds(*header);
  // The body is parsed only when the header gave no number. The clamp covers both sources: 2
  // becomes 5, and 7200 becomes 3600.
  return std::clamp(v ? *v : body_seconds(body), kMinRetryS, kMaxRetryS);
}

std::optional<std::string> error_reason(std::string_view body) {
  if (body.size() > kErrorBodyLimit) return std::nullopt;
  auto j = json::parse(body);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("reason");
  if (it == j->end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (s.empty() || s.size() > 40) return std::nullopt;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; })) return std::nullopt;
  return s;
}

bool visible_header_text(std::string_view value) {
  // Bytes from 0x80 up fail whether `char` is signed or not; an empty value passes.
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

}  // namespace tvl::api
