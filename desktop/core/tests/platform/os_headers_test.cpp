// Operating-system headers stay behind the platform layers: a feature file that includes one
// would tie that feature to Linux.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace tvl {
namespace {

namespace fs = std::filesystem;

// The folders of desktop/core/src that may call the operating system directly.
const std::vector<std::string> kLayerFolders{"platform", "shell/web", "net", "files", "log", "runtime"};

bool in_layer(const fs::path& relative) {
  auto text = relative.generic_string();
  for (const auto& folder : kLayerFolders)
    if (text.starts_with(folder + "/")) return true;
  return false;
}

TEST(OsHeaders, OnlyInsideThePlatformLayers) {
  const std::regex os_header(
      R"(^\s*#\s*include\s*<(unistd|poll|signal|fcntl|spawn|pthread|dirent|dlfcn|pwd|grp|termios|netdb|sched|semaphore|syslog|wait)\.h>|)"
      R"(^\s*#\s*include\s*<(sys|netinet|arpa|linux)/)");
  const fs::path src = fs::path(TVL_SOURCE_DIR) / "desktop/core/src";
  ASSERT_TRUE(fs::is_directory(src));
  std::vector<std::string> found;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    ++files;
    auto relative = entry.path().lexically_relative(src);
    if (in_layer(relative)) continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
      if (std::regex_search(line, os_header)) found.push_back(relative.generic_string() + ":" + std::to_string(number) + ": " + line);
  }
  EXPECT_GT(files, 50u);  // the walk saw the tree
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

}  // namespace
}  // namespace tvl
