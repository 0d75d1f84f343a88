#pragma once
// Small text helpers shared by every module.
#include <string>
#include <string_view>

namespace tvl::text {

bool is_valid_utf8(std::string_view s);
// Without leading and trailing ASCII white space.
std::string_view trim(std::string_view s);
// The last character boundary at or before byte `at` (the text's length when `at` is past it).
std::size_t char_boundary_at_or_before(std::string_view s, std::size_t at);
// The number of characters (code points) of UTF-8 text: every byte that starts one.
std::size_t char_count(std::string_view s);

}  // namespace tvl::text
