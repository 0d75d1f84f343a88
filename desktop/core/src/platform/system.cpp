/*
 * Reads an environment value with a fallback; trimming only tests for blankness, the value returns
 * untrimmed.
 */
#include "platform/system.hpp"

#include "text/utf8.hpp"

namespace tvl::platform {

std::string env_or_default(const System& system, std::string_view name, std::string_view fallback) {
  auto v = system.env(name);
  if (v && text::is_valid_utf8(*v) && !text::trim(*v).empty()) return *v;
  return std::string(fallback);
}

}  // namespace tvl::platform
