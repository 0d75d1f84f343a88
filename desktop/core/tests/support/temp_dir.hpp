#pragma once
// A fresh folder under the system's temporary folder, removed with its content at the end.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tvl::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `text` to `name` inside the folder (creating parents) and answers the path.
  std::filesystem::path write(const std::string& name, std::string_view text) const;
  // The whole content of a file.
  static std::string read(const std::filesystem::path& file);
  // Sets the file's last write to `ms` Unix milliseconds.
  static void written_at(const std::filesystem::path& file, std::int64_t ms);

 private:
  std::filesystem::path path_;
};

}  // namespace tvl::test
