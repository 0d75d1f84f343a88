#pragma once
// A delay that doubles after each failure, from a first delay up to a ceiling.
#include <chrono>
#include <cstdint>

namespace tvl::runtime {

// `Delay` is a whole number of units or a std::chrono duration. Each caller keeps its count of
// doublings (failed tries) and resets it to zero on success.
template <class Delay>
struct Backoff {
  Delay first;
  Delay ceiling;

  // first * 2^doublings, never past the ceiling (nor past it by overflow).
  constexpr Delay after(std::uint32_t doublings) const {
    Delay d = first < ceiling ? first : ceiling;
    for (std::uint32_t i = 0; i < doublings && d < ceiling; ++i) d = d > ceiling - d ? ceiling : d + d;
    return d;
  }
};

}  // namespace tvl::runtime
