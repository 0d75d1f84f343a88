#include "files/file_times.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

namespace tvl::files {

std::optional<std::int64_t> unix_ms(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  if (ms < 0) return std::nullopt;
  return ms;
}

std::optional<std::int64_t> created_ms(const fs::path& file) {
  struct statx sx {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &sx) != 0) return std::nullopt;
  if (!(sx.stx_mask & STATX_BTIME)) return std::nullopt;
  if (sx.stx_btime.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1'000'000;
}

}  // namespace tvl::files
