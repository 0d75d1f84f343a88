#pragma once
// Loading a shared library when it is first needed, for a dependency that only a rare path uses,
// so that the program's start does not map it and everything it depends on.
// (A Windows build would use LoadLibraryW and GetProcAddress.)
#include <expected>
#include <string>

namespace tvl::platform {

// The address of `symbol` in the library `file_name` (a name the system's loader finds, such as
// "libz.so.1"). The library stays loaded for the rest of the run.
std::expected<void*, std::string> library_symbol(const std::string& file_name, const std::string& symbol);

}  // namespace tvl::platform
