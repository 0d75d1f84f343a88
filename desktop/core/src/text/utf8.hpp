#pragma once
// Small text helpers shared by every module.
#include <string>
#include <string_view>

namespace tvl::text {

bool is_valid_utf8(std::string_view s);
// Without leading and trailing ASCII white space.
std::string_view trim(std::string_view s);

}  // namespace tvl::text
