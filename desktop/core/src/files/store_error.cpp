/*
 * Turns a `StoreError` into text, either the full message or a short kind taken from its error
 * code.
 */
#include "files/store_error.hpp"

#include "files/atomic.hpp"

namespace tvl::files {

std::string store_error_display(const StoreError& e) {
  switch (e.kind) {
    case StoreError::Kind::InvalidPath:
      return "path contains invalid UTF-8 characters";
    case StoreError::Kind::Io:
      return e.detail;
  }
  // Reached only when `kind` holds no listed value.
  return e.detail;
}

std::string store_error_kind(const StoreError& e) {
  if (e.kind == StoreError::Kind::InvalidPath) return store_error_display(e);
  return io_kind_name(e.code);
}

}  // namespace tvl::files
