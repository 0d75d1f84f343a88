#pragma once
// Reading a JSON number as a whole number that fits 64-bit signed: a fraction, a larger number or
// any other kind of value is none, never a cast.
#include <cstdint>
#include <limits>
#include <optional>

#include "json/json.hpp"

namespace tvl::json {

inline std::optional<std::int64_t> as_i64(const Json& j) {
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace tvl::json
