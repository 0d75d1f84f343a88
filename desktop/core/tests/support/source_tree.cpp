/*
 * Reads source files of the checkout, pulls names out of them as sorted sets and reports where two
 * sets differ. A checker typically narrows the text, captures names, then compares them one way or
 * both ways, which adds a line to its fault list only when something is missing. The broken copy
 * serves the opposite test, that a checker notices a planted difference.
 */
#include "support/source_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.hpp"

namespace tvl::test {

// The path is fixed when the tests are built, so the checkout must still be there when they run.
std::filesystem::path source_root() { return TVL_SOURCE_DIR; }

std::string source_text(const std::filesystem::path& relative) { return TempDir::read(source_root() / relative); }

std::string source_texts(const std::filesystem::path& folder, std::string_view ending) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(source_root() / folder))
    if (e.is_regular_file() && e.path().filename().string().ends_with(ending)) files.push_back(e.path());
  // Directory iteration has no set order; sorting keeps the joined text the same on each machine.
  std::ranges::sort(files);
  std::string out;
  // The added newline keeps a file's last line from running into the next file's first.
  for (const auto& f : files) out += TempDir::read(f) + "\n";
  return out;
}

std::map<std::string, std::string> source_files_below(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& endings) {
  const auto root = source_root() / folder;
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const auto name = e.path().filename().string();
    if (e.is_regular_file() && std::ranges::any_of(endings, [&](const auto& end) { return name.ends_with(end); }))
      out[e.path().lexically_relative(root).generic_string()] = TempDir::read(e.path());
  }
  return out;
}

std::string lines_with(const std::string& text, std::string_view part) {
  std::string out;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    const auto begin = text.rfind('\n', at) + 1;  // npos + 1 is the first line's start
    const auto end = std::min(text.find('\n', at), text.size());
    out.append(text, begin, end - begin).push_back('\n');
    // Goes on from the line's end, so a line with several hits is taken once. In "xx\ny" with part
    // "x", the hit at 0 copies "xx" and the search resumes at 2.
    at = end;
  }
  return out;
}

Names captures_in(const std::string& text, const std::regex& pattern) {
  Names out;
  // The pattern needs a capture group; repeated names collapse in the set.
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) out.insert((*it)[1]);
  return out;
}

Names names_without(const Names& a, const Names& b) {
  Names out;
  // The algorithm needs both inputs sorted, which std::set ensures.
  std::ranges::set_difference(a, b, std::inserter(out, out.end()));
  return out;
}

std::string listed(const Names& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "(none)" : out;
}

void one_way(std::vector<std::string>& faults, const Names& a, const Names& b, std::string_view what) {
  if (auto only = names_without(a, b); !only.empty()) faults.push_back(std::string(what) + ": " + listed(only));
}

void both_ways(std::vector<std::string>& faults, const Names& a, std::string_view a_name, const Names& b,
               std::string_view b_name) {
  const auto in = [](std::string_view x, std::string_view y) {
    return "in " + std::string(x) + ", not in " + std::string(y);
  };
  one_way(faults, a, b, in(a_name, b_name));
  one_way(faults, b, a, in(b_name, a_name));
}

std::string broken_copy(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  // A non-fatal check, since a fatal one cannot be used in a function that returns a value; the
  // text then comes back unchanged.
  EXPECT_NE(at, std::string::npos) << "nothing to break: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace tvl::test
