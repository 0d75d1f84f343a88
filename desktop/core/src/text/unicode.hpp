#pragma once
// Unicode-aware text helpers for outside texts (client files, game answers).
#include <string>
#include <string_view>

namespace tvl::text {

// Without leading and trailing Unicode white space (the White_Space property).
std::string_view trim_unicode(std::string_view s);
// Every letter lower-cased (full Unicode case mapping, root locale).
std::string lower_unicode(std::string_view s);
// Valid UTF-8: every ill-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view s);

}  // namespace tvl::text
