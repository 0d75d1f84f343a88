// The table of tasks and threads in docs/architecture.md against the code, both ways: every name
// the code gives `runtime::spawn`, champion select's `start_task`, `start_thread` or a worker's
// `start` is a row, every row is started, and nothing starts a task or thread around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tvl {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file without its comment lines.
std::string code_of(const fs::path& path) {
  std::istringstream in(read_text(path));
  std::string out, line;
  while (std::getline(in, line)) {
    auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line.compare(first, 2, "//") != 0) out += line + "\n";
  }
  return out;
}

// Argument `index` of the call whose parenthesis opens at `open`, blanks trimmed.
std::string argument(const std::string& text, std::size_t open, int index) {
  int depth = 0, arg = 0;
  std::size_t begin = open + 1;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = text.find('"', i + 1);
      if (i == std::string::npos) break;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if ((c == ',' || c == ')') && depth == 0) {
      if (arg == index) {
        auto a = text.substr(begin, i - begin);
        a.erase(0, a.find_first_not_of(" \t\n"));
        a.erase(a.find_last_not_of(" \t\n") + 1);
        return a;
      }
      if (c == ')') break;
      ++arg;
      begin = i + 1;
    }
  }
  return "";
}

struct Started {
  std::set<std::string> names;
  std::vector<std::string> unnamed;  // a task started under a name the table cannot hold
  std::vector<std::string> around;   // a task or thread started around the names
};

const fs::path kSource = fs::path(TVL_SOURCE_DIR) / "desktop/core/src";

Started started_in_code() {
  // Each start call and the argument that names what it starts.
  const std::vector<std::pair<std::string, int>> calls{
      {"runtime::spawn(", 1}, {"start_task(", 2}, {"start_thread(", 0}, {".start(", 0}};
  // Raw starts, fine only where the runtime and the servers keep their own connections.
  const std::vector<std::string> raw{"co_spawn(", "std::thread(", "std::jthread"};
  const std::vector<std::string> raw_allowed{"runtime/", "net/", "auth/loopback.cpp", "bin/"};
  Started s;
  for (const auto& entry : fs::recursive_directory_iterator(kSource)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    const auto file = entry.path().lexically_relative(kSource).generic_string();
    const auto text = code_of(entry.path());
    for (const auto& [call, index] : calls) {
      for (auto at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
        const auto name = argument(text, at + call.size() - 1, index);
        if (name.size() >= 2 && name.front() == '"') {
          auto literal = name.substr(1, name.find('"', 1) - 1);
          literal.erase(literal.find_last_not_of(' ') + 1);  // "command " + its name
          s.names.insert(literal);
        } else if (call == "runtime::spawn(" && name != "std::move(name)") {
          s.unnamed.push_back(file + ": " + name);
        }
      }
    }
    if (std::ranges::any_of(raw_allowed, [&](const std::string& f) { return file.starts_with(f); })) continue;
    for (const auto& r : raw)
      if (text.find(r) != std::string::npos) s.around.push_back(file + ": " + r);
  }
  return s;
}

// The names of the table's rows: the first column's code text, a placeholder such as
// "<command>" cut.
std::vector<std::string> table_names() {
  std::istringstream in(read_text(fs::path(TVL_SOURCE_DIR) / "docs/architecture.md"));
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("| `")) continue;
    auto name = line.substr(3, line.find('`', 3) - 3);
    if (auto placeholder = name.find(" <"); placeholder != std::string::npos) name.erase(placeholder);
    names.push_back(name);
  }
  return names;
}

TEST(TaskTable, HoldsEveryTaskAndThreadTheCodeStartsAndNoOther) {
  const auto code = started_in_code();
  auto rows = table_names();
  std::ranges::sort(rows);
  const std::set<std::string> table(rows.begin(), rows.end());
  EXPECT_EQ(table.size(), rows.size()) << "a name twice in the table";
  EXPECT_GT(code.names.size(), 30u);  // the scan saw the tree

  std::vector<std::string> missing, never_started;
  std::ranges::set_difference(code.names, table, std::back_inserter(missing));
  std::ranges::set_difference(table, code.names, std::back_inserter(never_started));
  EXPECT_TRUE(missing.empty()) << "started, but not in docs/architecture.md: " << ::testing::PrintToString(missing);
  EXPECT_TRUE(never_started.empty()) << "in docs/architecture.md, but never started: "
                                     << ::testing::PrintToString(never_started);
  EXPECT_TRUE(code.unnamed.empty()) << "spawned without a written name: " << ::testing::PrintToString(code.unnamed);
  EXPECT_TRUE(code.around.empty()) << "started around runtime::spawn and start_thread: "
                                   << ::testing::PrintToString(code.around);
}

}  // namespace
}  // namespace tvl
