#pragma once
// Why a state file (a record written as JSON) could not be written.
#include <string>

namespace tvl::files {

struct StoreError {
  enum class Kind { InvalidPath, Io } kind;
  std::string detail;  // the I/O failure's text
};
// "path contains invalid UTF-8 characters", or the I/O failure's text.
std::string store_error_display(const StoreError& e);

}  // namespace tvl::files
