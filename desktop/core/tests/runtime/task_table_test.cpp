// The table of tasks and threads in docs/architecture.md against the code, both ways: every name
// the code gives `runtime::spawn`, champion select's `start_task`, `start_thread` or a worker's
// `start` is a row, every row is started, by the file its "Started by" column names, and nothing
// starts a task or thread around them. Every thread's name, in the table or the code, is of one
// style and fits the kernel's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/source_tree.hpp"
#include "support/temp_dir.hpp"

namespace tvl {
namespace {

namespace fs = std::filesystem;

// The file without its comment lines.
std::string code_of(const fs::path& path) {
  std::istringstream in(test::TempDir::read(path));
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
  std::map<std::string, std::set<std::string>> files;  // the files that start each name
  std::set<std::string> threads;     // the names given to threads, also through a constant
  std::vector<std::string> unnamed;  // a task started under a name the table cannot hold
  std::vector<std::string> around;   // a task or thread started around the names
};

const fs::path kSource = fs::path(TVL_SOURCE_DIR) / "desktop/core/src";

// What one file of desktop/core/src (its code without comments) starts.
void scan(const std::string& file, const std::string& text, Started& s) {
  // Each start call and the argument that names what it starts.
  const std::vector<std::pair<std::string, int>> calls{
      {"runtime::spawn(", 1}, {"start_task(", 2}, {"start_thread(", 0}, {".start(", 0}};
  // Raw starts, fine only where the runtime and the servers keep their own connections.
  const std::vector<std::string> raw{"co_spawn(", "std::thread(", "std::jthread"};
  const std::vector<std::string> raw_allowed{"runtime/", "net/", "auth/loopback.cpp", "bin/"};
  for (const auto& [call, index] : calls) {
    for (auto at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
      const auto name = argument(text, at + call.size() - 1, index);
      if (name.size() >= 2 && name.front() == '"') {
        auto literal = name.substr(1, name.find('"', 1) - 1);
        literal.erase(literal.find_last_not_of(' ') + 1);  // "command " + its name
        s.names.insert(literal);
        s.files[literal].insert(file);
        if (call == "start_thread(" || call == ".start(") s.threads.insert(literal);
      } else if (call == "runtime::spawn(" && name != "std::move(name)") {
        s.unnamed.push_back(file + ": " + name);
      }
    }
  }
  // A name a thread takes from a constant: `k…ThreadName = "name"`.
  const std::string named = "ThreadName = \"";
  for (auto at = text.find(named); at != std::string::npos; at = text.find(named, at + 1)) {
    const auto begin = at + named.size();
    s.threads.insert(text.substr(begin, text.find('"', begin) - begin));
  }
  if (std::ranges::any_of(raw_allowed, [&](const std::string& f) { return file.starts_with(f); })) return;
  for (const auto& r : raw)
    if (text.find(r) != std::string::npos) s.around.push_back(file + ": " + r);
}

Started started_in_code() {
  Started s;
  for (const auto& entry : fs::recursive_directory_iterator(kSource)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    scan(entry.path().lexically_relative(kSource).generic_string(), code_of(entry.path()), s);
  }
  return s;
}

struct Row {
  std::string name;        // the first column's code text, a placeholder such as "<command>" cut
  std::string kind;        // "task" or "thread"
  std::string started_by;  // the file the "Started by" column names first
};

// The rows of the table in the text of docs/architecture.md.
std::vector<Row> table_rows(const std::string& doc) {
  std::istringstream in(doc);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("| `")) continue;
    auto name = line.substr(3, line.find('`', 3) - 3);
    if (auto placeholder = name.find(" <"); placeholder != std::string::npos) name.erase(placeholder);
    // "| `name` | kind | file (a note) | ...": the second cell's word, the third cell's first.
    std::istringstream cells(line);
    std::string cell, kind, by;
    for (int i = 0; i < 4; ++i) {
      std::getline(cells, cell, '|');
      if (i == 2) std::istringstream(cell) >> kind;
      if (i == 3) std::istringstream(cell) >> by;
    }
    rows.push_back({name, kind, by});
  }
  return rows;
}

// What the table and the code disagree on, a line each.
std::vector<std::string> table_faults(const Started& code, const std::vector<Row>& rows) {
  std::set<std::string> table;
  std::vector<std::string> faults;
  for (const auto& row : rows) {
    if (!table.insert(row.name).second) faults.push_back("a name twice in the table: " + row.name);
    auto starters = code.files.find(row.name);
    if (starters != code.files.end() && !starters->second.contains(row.started_by))
      faults.push_back(row.name + " is started by " + ::testing::PrintToString(starters->second) + ", not by " +
                       row.started_by);
  }
  std::vector<std::string> missing, never_started;
  std::ranges::set_difference(code.names, table, std::back_inserter(missing));
  std::ranges::set_difference(table, code.names, std::back_inserter(never_started));
  auto add = [&](const std::vector<std::string>& list, const std::string& what) {
    if (!list.empty()) faults.push_back(what + ": " + ::testing::PrintToString(list));
  };
  add(missing, "started, but not in docs/architecture.md");
  add(never_started, "in docs/architecture.md, but never started");
  add(code.unnamed, "spawned without a written name");
  add(code.around, "started around runtime::spawn and start_thread");
  return faults;
}

// The kernel keeps this many bytes of a thread's name; `top -H` shows no more.
constexpr std::size_t kThreadNameBytes = 15;

// The thread names of the table and the code that are not "tvl-" and lowercase words joined by
// '-', or do not fit the kernel's bytes, a line each.
std::vector<std::string> thread_name_faults(const Started& code, const std::vector<Row>& rows) {
  std::set<std::string> names = code.threads;
  for (const auto& row : rows)
    if (row.kind == "thread") names.insert(row.name);
  static const std::regex style("tvl(-[a-z0-9]+)+");
  std::vector<std::string> faults;
  for (const auto& name : names) {
    if (!std::regex_match(name, style)) faults.push_back("a thread name not of the style: " + name);
    if (name.size() > kThreadNameBytes) faults.push_back("a thread name cut by the kernel: " + name);
  }
  return faults;
}

TEST(TaskTable, HoldsEveryTaskAndThreadTheCodeStartsAndNoOther) {
  const auto code = started_in_code();
  EXPECT_GT(code.names.size(), 30u);  // the scan saw the tree
  const auto faults = table_faults(code, table_rows(test::source_text("docs/architecture.md")));
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The checks above on broken copies: a row whose "Started by" names another file, a row taken
// out, a row of nothing started, a task spawned under a name held in a variable, a raw thread.
TEST(TaskTable, EachCheckCatchesABrokenTableOrFile) {
  auto code = started_in_code();
  const auto doc = test::source_text("docs/architecture.md");
  const auto wrong_starter = test::broken_copy(doc, "| `site origin choice` | task | api/api.cpp |",
                                               "| `site origin choice` | task | app/setup.cpp |");
  EXPECT_EQ(table_faults(code, table_rows(wrong_starter)),
            std::vector<std::string>{"site origin choice is started by { \"api/api.cpp\" }, not by app/setup.cpp"});
  const auto without = test::broken_copy(doc, "| `tray status` |", "| not a row |");
  EXPECT_EQ(table_faults(code, table_rows(without)),
            std::vector<std::string>{"started, but not in docs/architecture.md: { \"tray status\" }"});
  const auto extra =
      test::broken_copy(doc, "| `tray status` |", "| `tray statsu` | task | app/setup.cpp |\n| `tray status` |");
  EXPECT_EQ(table_faults(code, table_rows(extra)),
            std::vector<std::string>{"in docs/architecture.md, but never started: { \"tray statsu\" }"});
  scan("tasks/made_up.cpp", "runtime::spawn(ex, task_name, work());\nstd::thread([] {}).detach();\n", code);
  EXPECT_EQ(table_faults(code, table_rows(doc)),
            (std::vector<std::string>{
                "spawned without a written name: { \"tasks/made_up.cpp: task_name\" }",
                "started around runtime::spawn and start_thread: { \"tasks/made_up.cpp: std::thread(\" }"}));
}

TEST(TaskTable, EveryThreadIsNamedInOneStyleTheKernelKeepsWhole) {
  const auto code = started_in_code();
  EXPECT_GT(code.threads.size(), 10u);  // the scan saw the threads
  EXPECT_TRUE(code.threads.contains("tvl-encoder"));  // and the name held in a constant
  const auto faults = thread_name_faults(code, table_rows(test::source_text("docs/architecture.md")));
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The style check on broken copies: a row of the table and threads started in a file, each named
// off the style or past the kernel's bytes.
TEST(TaskTable, TheThreadNameCheckCatchesANameOffTheStyleOrTooLong) {
  auto code = started_in_code();
  const auto doc = test::broken_copy(test::source_text("docs/architecture.md"), "| `tvl-gpu-encode` | thread |",
                                     "| `tvl gpu encode` | thread |");
  scan("capture/made_up.cpp",
       "runtime::start_thread(\"tvl-present-watch\", [] {});\n"
       "workers.start(\"seg-open\", [] {});\n"
       "constexpr std::string_view kWorkerThreadName = \"tvl-Worker\";\n",
       code);
  EXPECT_EQ(thread_name_faults(code, table_rows(doc)),
            (std::vector<std::string>{"a thread name not of the style: seg-open",
                                      "a thread name not of the style: tvl gpu encode",
                                      "a thread name not of the style: tvl-Worker",
                                      "a thread name cut by the kernel: tvl-present-watch"}));
}

}  // namespace
}  // namespace tvl
