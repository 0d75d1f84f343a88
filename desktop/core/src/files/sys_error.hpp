#pragma once
// The error of the system call that just failed, as the files module returns it.
#include <cerrno>
#include <system_error>

namespace tvl::files {

inline std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace tvl::files
