/*
 * Loads a shared library and looks up one symbol in it, giving back the address or a text saying
 * what failed.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace tvl::platform {

std::expected<void*, std::string> library_symbol(const std::string& file_name, const std::string& symbol) {
  void* library = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : file_name + ": cannot be loaded");
  }
  ::dlerror();
  void* address = ::dlsym(library, symbol.c_str());
  if (!address) return std::unexpected(file_name + ": no " + symbol);
  // The library is not closed here, so the address stays valid.
  return address;
}

}  // namespace tvl::platform
