// Log targets are spelt only in log/targets.hpp: a target written again elsewhere can drift from
// its first spelling, and that file's lines would then be filed under a target nobody looks for.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/source_tree.hpp"

namespace tvl {
namespace {

using test::Names;
using Texts = std::map<std::string, std::string>;  // desktop/core/src's files, by their path there
using Faults = std::vector<std::string>;

const std::string kTargetsFile = "log/targets.hpp";
constexpr std::string_view kTargetStart = "\"tvl_desktop::";

// Every target literal in `text`, without its quotes.
std::vector<std::string> targets_in(const std::string& text) {
  std::vector<std::string> out;
  for (auto at = text.find(kTargetStart); at != std::string::npos; at = text.find(kTargetStart, at + 1))
    out.push_back(text.substr(at + 1, text.find('"', at + 1) - at - 1));
  return out;
}

// The files that spell a target outside log/targets.hpp and the targets it names twice, a line each.
Faults target_faults(const Texts& tree) {
  Faults faults;
  Names writers;
  for (const auto& [file, text] : tree)
    if (file != kTargetsFile && text.find(kTargetStart) != std::string::npos) writers.insert(file);
  test::one_way(faults, writers, Names{}, "a log target spelt outside log/targets.hpp");
  const auto named = targets_in(tree.at(kTargetsFile));
  Names seen;
  if (named.empty()) faults.push_back("no target in log/targets.hpp");
  for (const auto& t : named)
    if (!seen.insert(t).second) faults.push_back("a target named twice in log/targets.hpp: " + t);
  return faults;
}

const Texts& tree_texts() {
  static const Texts texts = test::source_files_below("desktop/core/src", {".cpp", ".hpp"});
  return texts;
}

TEST(LogTargets, OnlyTheSharedHeaderSpellsThem) {
  const auto faults = target_faults(tree_texts());
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// One file broken: its first `from` made `to`; some fault must then name `named`.
struct BrokenCopy {
  std::string name, file, from, to, named;
};
using test::PrintTo;

class LogTargetsBroken : public ::testing::TestWithParam<BrokenCopy> {};

TEST_P(LogTargetsBroken, ATargetSpeltTwiceFails) {
  const auto& c = GetParam();
  auto texts = tree_texts();
  texts[c.file] = test::broken_copy(texts[c.file], c.from, c.to);
  const auto faults = ::testing::PrintToString(target_faults(texts));
  EXPECT_NE(faults.find(c.named), std::string::npos) << faults;
}

INSTANTIATE_TEST_SUITE_P(
    Copies, LogTargetsBroken,
    ::testing::Values(BrokenCopy{"spelt_in_a_module", "coach/notice.cpp", "log::kNoticeTarget",
                                 "\"tvl_desktop::notice\"", "coach/notice.cpp"},
                      BrokenCopy{"named_twice", kTargetsFile, "\"tvl_desktop::notice\"", "\"tvl_desktop::coach\"",
                                 "named twice in log/targets.hpp: tvl_desktop::coach"}),
    test::NameOfCase{});

}  // namespace
}  // namespace tvl
