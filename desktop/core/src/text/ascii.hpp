#pragma once
// ASCII case for protocol texts (schemes, hosts, header names, file endings): the letters A-Z
// only, whatever the locale.
#include <string>
#include <string_view>

namespace tvl::text {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Every A-Z lower-cased; every other byte kept.
std::string ascii_lower(std::string_view s);
// The same text but for the case of A-Z.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace tvl::text
