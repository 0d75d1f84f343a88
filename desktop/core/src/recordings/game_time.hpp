#pragma once
// Game seconds (64-bit floats) turned into whole units: milliseconds for the wall clock, tenths
// for clip ids. Rounds halves away from zero, saturates at the 64-bit limits, and maps a value
// that is not a number to 0, so no stored time can make the conversion undefined.
#include <cmath>
#include <cstdint>
#include <limits>

namespace tvl::recordings {

inline std::int64_t round_saturating(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  constexpr double kTop = 9223372036854775808.0;  // 2^63, the first value past the largest
  if (r >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (r < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

inline std::int64_t seconds_to_ms(double seconds) { return round_saturating(seconds * 1000.0); }
inline std::int64_t seconds_to_tenths(double seconds) { return round_saturating(seconds * 10.0); }

// a + b, held at the 64-bit limits where it would overflow.
inline std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace tvl::recordings
