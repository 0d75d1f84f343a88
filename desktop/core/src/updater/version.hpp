#pragma once
// The updater's one version order, and the form a version must have before it names a file.
#include <string_view>

namespace tvl::updater {

// Whether a is newer than b: leading lower-case "v"s dropped, dot-separated unsigned decimal
// parts compared in order, the longer list newer when one is a prefix of the other. A text that
// does not parse (a pre-release such as 1.2-beta included) is never newer nor older.
bool version_newer(std::string_view a, std::string_view b);

// A version text safe to build a file name from: 1 to 64 characters of [0-9A-Za-z.+-], made of
// identifiers that are never empty (no leading, trailing or doubled separator).
bool valid_version(std::string_view v);

}  // namespace tvl::updater
