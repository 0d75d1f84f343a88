#pragma once
// ASCII case for protocol texts (schemes, hosts, header names, file endings): the letters A-Z
// only, whatever the locale. And the plain ids that also name files.
#include <cstddef>
#include <string>
#include <string_view>

namespace tvl::text {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Every A-Z lower-cased; every other byte kept.
std::string ascii_lower(std::string_view s);
// The same text but for the case of A-Z.
bool ascii_iequals(std::string_view a, std::string_view b);

// 1 to `max_bytes` of the letters A-Z and a-z, the digits, '-' and '_': an id that is safe as a
// file name.
bool is_plain_id(std::string_view id, std::size_t max_bytes);

}  // namespace tvl::text
