/*
 * Parses whole strings into integers and answers none for any stray character or a value out of
 * range. The signed and unsigned readers strip at most one sign and then require `all_digits`, so
 * a second sign or a lone one fails; `decimal_at_most` takes no sign.
 */
#include "text/decimal.hpp"

#include <charconv>
#include <limits>

namespace tvl::text {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

std::optional<std::uint64_t> decimal_at_most(std::string_view s, std::uint64_t max) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `v` can't wrap. With max 255 and v 25, a 5 passes as (255 - 5)
    // / 10 is 25, but a 6 fails as 249 / 10 is 24. Checking `d > max` first keeps `max - d` from
    // wrapping.
    if (d > max || v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

namespace {
template <class U>
std::optional<U> unsigned_decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  U v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone can still overflow: 4294967296 fails here for 32 bits.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

std::optional<std::uint32_t> unsigned_decimal32(std::string_view s) { return unsigned_decimal<std::uint32_t>(s); }
std::optional<std::uint64_t> unsigned_decimal64(std::string_view s) { return unsigned_decimal<std::uint64_t>(s); }

std::optional<std::int64_t> signed_decimal64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  // Read as unsigned so that the most negative value fits.
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (v > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(v);
  // The most negative value is returned directly, since its magnitude, 9223372036854775808, has no
  // positive signed counterpart to negate.
  return v == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
}

}  // namespace tvl::text
