/*
 * Turns what stat tells of a file into a comparable mark, and counts looks in one process-wide
 * counter that folder listings add to as well.
 */
#include "files/file_mark.hpp"

#include <sys/stat.h>

#include <atomic>

namespace tvl::files {

namespace {
// Relaxed order is enough, since the count guards no other data.
std::atomic<std::uint64_t> looks_done{0};
}

std::uint64_t file_looks() { return looks_done.load(std::memory_order_relaxed); }
void count_file_look() { looks_done.fetch_add(1, std::memory_order_relaxed); }

FileMark mark_of(const struct stat& st) {
  // 2 s and 5 ns become 2000000005.
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return FileMark{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<FileMark> file_mark(const std::filesystem::path& file) {
  count_file_look();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return mark_of(st);
}

}  // namespace tvl::files
