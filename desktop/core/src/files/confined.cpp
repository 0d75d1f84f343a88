/*
 * Resolves both paths the same way, then compares them by component rather than as text.
 */
#include "files/confined.hpp"

#include <system_error>

namespace tvl::files {

bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  if (path.empty() || folder.empty()) return false;
  std::error_code ec;
  const auto full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  const auto root = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  const auto rel = full.lexically_relative(root);
  // Empty means no relative path exists, "." the folder itself; /a/bc against /a/b gives ../bc,
  // refused below.
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

}  // namespace tvl::files
