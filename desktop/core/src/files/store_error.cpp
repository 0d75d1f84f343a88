#include "files/store_error.hpp"

namespace tvl::files {

std::string store_error_display(const StoreError& e) {
  switch (e.kind) {
    case StoreError::Kind::InvalidPath:
      return "path contains invalid UTF-8 characters";
    case StoreError::Kind::Io:
      return e.detail;
  }
  return e.detail;
}

}  // namespace tvl::files
