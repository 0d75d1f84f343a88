#pragma once
// The program's version, written into the build once from the project's version.

namespace tvl::embed {

// "0.1.45"
extern const char kAppVersion[];

}  // namespace tvl::embed
