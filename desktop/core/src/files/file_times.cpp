/*
 * Converts file clock times to Unix milliseconds through the system clock.
 */
#include "files/file_times.hpp"

#include <chrono>

namespace tvl::files {

std::optional<std::int64_t> unix_ms(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  // Floor, not truncation: -0.5 ms becomes -1 and is refused.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  if (ms < 0) return std::nullopt;
  return ms;
}

}  // namespace tvl::files
