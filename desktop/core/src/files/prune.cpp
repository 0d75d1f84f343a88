/*
 * Lists one folder, gathers the matching entries with their write times, sorts them oldest first
 * and deletes from the front of that list.
 */
#include "files/prune.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace tvl::files {

namespace {

// The part after the last dot; a name whose only dot is its first character has none.
bool has_json_extension(const std::filesystem::path& name) {
  auto s = name.filename().string();
  auto dot = s.rfind('.');
  return dot != std::string::npos && dot != 0 && s.substr(dot + 1) == "json";
}

}  // namespace

void prune_oldest(const std::filesystem::path& folder, std::size_t keep) {
  struct Entry {
    std::filesystem::file_time_type time;
    std::filesystem::path path;
  };
  std::vector<Entry> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    if (!has_json_extension(it->path())) continue;
    std::error_code tec;
    auto t = it->last_write_time(tec);
    // An entry whose time cannot be read is left out, so it takes none of the `keep` places.
    if (tec) continue;
    found.push_back({t, it->path()});
  }
  // Also guards the unsigned subtraction below, which would wrap with fewer entries than `keep`.
  // With 5 found and `keep` 3, indexes 0 and 1 go.
  if (found.size() <= keep) return;
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    if (a.time != b.time) return a.time < b.time;
    return a.path < b.path;  // component by component
  });
  for (std::size_t i = 0; i < found.size() - keep; ++i) {
    std::error_code rec;
    std::filesystem::remove(found[i].path, rec);
  }
}

}  // namespace tvl::files
