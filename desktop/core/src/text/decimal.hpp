#pragma once
// Strict decimal numbers of outside texts (file names, config lines, time stamps): digits only,
// no white space, no overflow.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tvl::text {

// An ASCII digit, 0 to 9 (no other script's digits).
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// One or more ASCII digits and nothing else.
bool all_digits(std::string_view s);
// One or more ASCII digits and nothing else, of a value no larger than `max` (a port, a part of
// an address); leading zeros allowed.
std::optional<std::uint64_t> decimal_at_most(std::string_view s, std::uint64_t max);
// An optional single '+', then one or more ASCII digits; at most 4294967295.
std::optional<std::uint32_t> unsigned_decimal32(std::string_view s);
// The same, up to 18446744073709551615.
std::optional<std::uint64_t> unsigned_decimal64(std::string_view s);
// An optional single '+' or '-', then one or more ASCII digits; within the signed 64-bit range.
std::optional<std::int64_t> signed_decimal64(std::string_view s);

}  // namespace tvl::text
