#pragma once
// Windows-style paths in texts (the game's install folders, drive letters) and the files they
// name on this machine. Native paths pass unchanged; a drive-letter path "X:\a\b" names
// <root>/x:/a/b, the layout of a Windows compatibility prefix's drive links.
// (A Windows build would use every text as it is.)
#include <filesystem>
#include <string>
#include <string_view>

namespace tvl::platform {

class PathMap {
 public:
  explicit PathMap(std::filesystem::path drive_root) : root_(std::move(drive_root)) {}
  // $WINEPREFIX/dosdevices, else ~/.wine/dosdevices.
  static PathMap from_environment();

  // The file or folder a path text names here.
  std::filesystem::path native(std::string_view text) const;
  const std::filesystem::path& drive_root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// "X:" followed by '\', '/' or the end.
bool is_drive_path(std::string_view text);
// `folder` joined with `name` under the folder's own separator ('\' for drive paths and texts
// holding '\', else '/'), without doubling a trailing one.
std::string join_path(std::string_view folder, std::string_view name);
// The folder part of a path text (before its last '\' or '/'); empty when it has none.
std::string parent_path(std::string_view path);

}  // namespace tvl::platform
