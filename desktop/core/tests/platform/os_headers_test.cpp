// Where includes may point. Operating-system headers stay behind the platform layers (a feature
// file that includes one would tie that feature to Linux), the desktop libraries behind the
// platform folder, and includes run one way between the folders of desktop/core/src.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tvl {
namespace {

namespace fs = std::filesystem;

// The folders of desktop/core/src that may call the operating system directly.
const std::vector<std::string> kLayerFolders{"platform", "shell/web", "net", "files", "log", "runtime"};
// The folder that may include the X11, xcb, GIO, GLib and libsecret headers.
const std::vector<std::string> kPlatformFolders{"platform"};

bool inside(const std::string& relative, const std::vector<std::string>& folders) {
  for (const auto& folder : folders)
    if (relative.starts_with(folder + "/")) return true;
  return false;
}

struct Include {
  std::string file;  // relative to desktop/core/src
  int line = 0;
  std::string text;
};

struct Tree {
  std::size_t files = 0;
  std::vector<Include> includes;
};

// Every #include line of every source and header under desktop/core/src, read once.
const Tree& tree() {
  static const Tree walked = [] {
    const fs::path src = fs::path(TVL_SOURCE_DIR) / "desktop/core/src";
    const std::regex include(R"(^\s*#\s*include\s*[<"])");
    Tree t;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
      auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      ++t.files;
      auto relative = entry.path().lexically_relative(src).generic_string();
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number)
        if (line.find("include") != std::string::npos && std::regex_search(line, include))
          t.includes.push_back({relative, number, line});
    }
    return t;
  }();
  return walked;
}

std::string where(const Include& i) { return i.file + ":" + std::to_string(i.line) + ": " + i.text; }

// Includes of operating-system headers outside the layers that may call the system.
std::vector<std::string> os_header_faults(const std::vector<Include>& includes) {
  const std::regex os_header(
      R"(^\s*#\s*include\s*<(unistd|poll|signal|fcntl|spawn|pthread|dirent|dlfcn|pwd|grp|termios|netdb|sched|semaphore|syslog|wait)\.h>|)"
      R"(^\s*#\s*include\s*<(sys|netinet|arpa|linux)/)");
  std::vector<std::string> found;
  for (const auto& i : includes)
    if (!inside(i.file, kLayerFolders) && std::regex_search(i.text, os_header)) found.push_back(where(i));
  return found;
}

// Includes of the desktop libraries' headers outside the platform folder.
std::vector<std::string> library_faults(const std::vector<Include>& includes) {
  const std::regex library(
      R"(^\s*#\s*include\s*<(X11/|xcb/|gio/|glib/|glib\.h|glib-object\.h|gobject/|libsecret/))");
  std::vector<std::string> found;
  for (const auto& i : includes)
    if (!inside(i.file, kPlatformFolders) && std::regex_search(i.text, library)) found.push_back(where(i));
  return found;
}

TEST(OsHeaders, OnlyInsideThePlatformLayers) {
  const auto found = os_header_faults(tree().includes);
  EXPECT_GT(tree().files, 50u);  // the walk saw the tree
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

TEST(OsHeaders, DesktopLibrariesOnlyInsideThePlatformFolder) {
  const auto found = library_faults(tree().includes);
  EXPECT_GT(tree().files, 50u);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// The folder a file counts in: its top folder, the platform implementations and the web shell
// apart from their interfaces.
std::string folder_of(const std::string& path) {
  auto slash = path.find('/');
  if (slash == std::string::npos) return "";
  auto top = path.substr(0, slash);
  if (top == "platform" || top == "shell") {
    auto next = path.find('/', slash + 1);
    if (next != std::string::npos) return path.substr(0, next);
  }
  return top;
}

using Edges = std::map<std::string, std::set<std::string>>;

// Which folders each folder may include, from the program mains down to the small helpers:
// bin/, the probes and app/, the tasks, the shared state, the features, then media/, league/ and api/,
// then the shell and the platform interfaces, then the helpers at the bottom.
Edges allowed_edges() {
  const std::set<std::string> helpers{"embed", "files", "json", "log", "net", "runtime", "text"};
  Edges e;
  // The helpers among themselves.
  e["runtime"] = {"log"};
  e["files"] = {"log", "text"};
  e["net"] = {"embed", "files", "log", "runtime", "text"};
  for (const auto& h : {"embed", "json", "log", "text"}) e[h];
  auto above = [&](const std::string& folder, std::set<std::string> lower, std::set<std::string> also = {}) {
    lower.insert(also.begin(), also.end());
    e[folder] = std::move(lower);
  };
  auto with = [](std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const auto platform = with(helpers, {"platform"});
  above("platform", helpers);
  above("platform/linux", platform);
  above("shell", platform);
  above("shell/web", with(platform, {"shell"}));
  const auto interfaces = with(platform, {"shell"});
  for (const auto& f : {"media", "league", "api"}) above(f, interfaces);
  const auto lower = with(interfaces, {"media", "league", "api"});
  const std::set<std::string> features{"auth",   "capture", "champ_select", "clips", "coach",
                                       "drills", "presence", "recordings",  "sync",  "updater"};
  for (const auto& f : features) above(f, lower);
  // The features among themselves: a record two of them need lives in the lower one.
  e["capture"].insert("recordings");
  e["clips"].insert({"capture", "recordings"});
  const auto all_features = with(lower, features);
  above("state", all_features);
  above("tasks", with(all_features, {"state"}));
  above("app", with(all_features, {"state", "tasks", "platform/linux", "shell/web"}));
  above("probes", all_features);
  above("bin", with(all_features, {"app", "state", "tasks", "probes"}));
  return e;
}

const std::regex kQuoted(R"re(^\s*#\s*include\s*"([^"]+)")re");

// Includes from one folder to another that the table of edges does not allow.
std::vector<std::string> edge_faults(const std::vector<Include>& includes, const Edges& allowed) {
  std::vector<std::string> found;
  for (const auto& i : includes) {
    std::smatch m;
    if (!std::regex_search(i.text, m, kQuoted)) continue;
    auto from = folder_of(i.file), to = folder_of(m[1].str());
    if (from == to) continue;
    auto it = allowed.find(from);
    if (it == allowed.end() || !it->second.contains(to)) found.push_back(from + " -> " + to + "  " + where(i));
  }
  return found;
}

// The edges that close a cycle in the table.
std::vector<std::string> cycles_in(const Edges& allowed) {
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path, cycles;
  std::function<void(const std::string&)> visit = [&](const std::string& f) {
    state[f] = 1;
    path.push_back(f);
    if (auto it = allowed.find(f); it != allowed.end())
      for (const auto& to : it->second) {
        if (state[to] == 1) cycles.push_back(f + " -> " + to);
        if (state[to] == 0) visit(to);
      }
    path.pop_back();
    state[f] = 2;
  };
  for (const auto& [f, _] : allowed)
    if (state[f] == 0) visit(f);
  return cycles;
}

TEST(Includes, RunOneWayBetweenTheFolders) {
  const auto found = edge_faults(tree().includes, allowed_edges());
  EXPECT_GT(tree().files, 50u);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

TEST(Includes, TheTableOfFolderEdgesHasNoCycle) {
  const auto cycles = cycles_in(allowed_edges());
  EXPECT_TRUE(cycles.empty()) << ::testing::PrintToString(cycles);
}

// Includes of the headers that declare the Linux implementations' factories: only the assembly,
// the program mains and the implementations themselves include them.
std::vector<std::string> factory_faults(const std::vector<Include>& includes) {
  const std::set<std::string> factories{"platform/factories.hpp", "capture/capture_paths.hpp", "updater/host.hpp"};
  const std::set<std::string> builders{"app/machine.cpp", "app/assembly.cpp"};
  const std::set<std::string> implementations{"capture/capture_paths.cpp", "updater/host.cpp", "updater/applier.cpp"};
  std::vector<std::string> found;
  for (const auto& i : includes) {
    std::smatch m;
    if (!std::regex_search(i.text, m, kQuoted) || !factories.contains(m[1].str())) continue;
    if (builders.contains(i.file) || implementations.contains(i.file) || i.file.starts_with("bin/") ||
        i.file.starts_with("platform/linux/") || factories.contains(i.file))
      continue;
    found.push_back(where(i));
  }
  return found;
}

TEST(Includes, FactoriesOnlyInTheAssembly) {
  const auto found = factory_faults(tree().includes);
  EXPECT_GT(tree().files, 50u);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// Each rule above on an include made to break it, and the table of edges with one that closes a
// cycle.
TEST(Includes, EachRuleCatchesABrokenInclude) {
  const std::vector<Include> broken{{"recordings/spans.cpp", 3, "#include <unistd.h>"},
                                    {"clips/store.cpp", 4, "#include <X11/Xlib.h>"},
                                    {"net/http.cpp", 5, "#include \"api/api.hpp\""},
                                    {"tasks/post_game.cpp", 6, "#include \"platform/factories.hpp\""}};
  EXPECT_EQ(os_header_faults(broken), std::vector<std::string>{where(broken[0])});
  EXPECT_EQ(library_faults(broken), std::vector<std::string>{where(broken[1])});
  EXPECT_EQ(edge_faults(broken, allowed_edges()), std::vector<std::string>{"net -> api  " + where(broken[2])});
  EXPECT_EQ(factory_faults(broken), std::vector<std::string>{where(broken[3])});
  auto edges = allowed_edges();
  edges["log"].insert("app");
  EXPECT_FALSE(cycles_in(edges).empty());
}

}  // namespace
}  // namespace tvl
