#pragma once
// Why a state file (a record written as JSON) could not be written.
#include <string>
#include <system_error>

namespace tvl::files {

struct StoreError {
  enum class Kind { InvalidPath, Io } kind;
  std::string detail;     // the I/O failure's text
  std::error_code code{};  // the system's error of an I/O failure, where the writer kept it
};
// "path contains invalid UTF-8 characters", or the I/O failure's text.
std::string store_error_display(const StoreError& e);
// What kind of failure it was, without paths: "path contains invalid UTF-8 characters", or the
// I/O error's kind ("permission denied", "no storage space", ...).
std::string store_error_kind(const StoreError& e);

}  // namespace tvl::files
