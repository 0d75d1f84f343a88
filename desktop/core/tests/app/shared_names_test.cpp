// Names written in several places that nothing else ties together, held to each other both ways:
// the switches' keys (the settings record's fields, whose on/off members are the switches; the
// command's table of the switches a page may flip; the pages' switches) and the moment kinds'
// words (the closed set a recording index keeps; the kinds the site's clip query filters by; the
// Clipes page's filters and labels). A key misspelt in one place would never save, a kind would
// filter nothing or show a clip without its kind. Each checker is shown failing on broken copies.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/case_name.hpp"
#include "support/source_tree.hpp"

namespace tvl {
namespace {

using test::Names;
using Texts = std::map<std::string, std::string>;  // the checked files' texts, by their path
using Faults = std::vector<std::string>;

const std::string kSettingsFile = "desktop/core/src/state/settings.hpp";
const std::string kCommandsFile = "desktop/core/src/app/window_commands.cpp";
const std::string kPageScripts = "desktop/web/*.js";
const std::string kRecordsFile = "desktop/core/src/recordings/moment_records.hpp";
const std::string kQueryFile = "desktop/core/src/api/query.cpp";
const std::string kClipsScript = "desktop/web/clips.js";

const Texts& tree_texts() {
  static const Texts texts = [] {
    Texts t;
    for (const auto& file : {kSettingsFile, kCommandsFile, kRecordsFile, kQueryFile, kClipsScript})
      t[file] = test::source_text(file);
    t[kPageScripts] = test::source_texts("desktop/web", ".js");
    return t;
  }();
  return texts;
}

// Each key and the member it names, from `{"key", &Settings::member}` shaped entries.
std::map<std::string, std::string> key_members(const std::string& text, const std::regex& entry) {
  std::map<std::string, std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) out[(*it)[1]] = (*it)[2];
  return out;
}

// What the settings, the command and the pages disagree on, a line each.
Faults switch_key_faults(const Texts& s) {
  const auto fields =
      key_members(s.at(kSettingsFile), std::regex(R"re(field_or_default\("(\w+)",\s*&Settings::(\w+)\))re"));
  const auto on_off = test::captures_in(s.at(kSettingsFile), std::regex(R"re(\bbool (\w+) = )re"));
  const auto table = key_members(s.at(kCommandsFile), std::regex(R"re(\{"(\w+)",\s*&state::Settings::(\w+)\})re"));
  const auto page = test::captures_in(test::lines_with(s.at(kPageScripts), "addSwitch("),
                                      std::regex(R"re(addSwitch\(\s*\w+\s*,\s*"(\w+)")re"));
  const auto set_by_name = test::captures_in(test::lines_with(s.at(kPageScripts), "\"set_setting\""),
                                             std::regex(R"re(invoke\(\s*"set_setting"\s*,\s*\{\s*key:\s*"(\w+)")re"));
  Faults faults;
  if (fields.empty() || table.empty() || page.empty()) faults.push_back("a list of switches not found");
  Names setting_switches, command_switches;
  for (const auto& [key, member] : fields)
    if (on_off.contains(member)) setting_switches.insert(key);
  for (const auto& [key, member] : table) {
    command_switches.insert(key);
    if (auto f = fields.find(key); f != fields.end() && f->second != member)
      faults.push_back("the switch " + key + " flips " + member + ", the field of that key is " + f->second);
  }
  test::both_ways(faults, setting_switches, "the settings' switches", command_switches, "the command's switches");
  test::both_ways(faults, command_switches, "the command's switches", page, "the page's switches");
  test::one_way(faults, set_by_name, command_switches, "set by a page, no switch");
  return faults;
}

// The kinds the site's query takes beyond those a recording keeps: a coach request's clips.
const Names kSiteOnlyKinds = {"request"};

// The captures of `word` inside the first capture of `block`.
Names words_in(const std::string& text, const std::regex& block, const std::regex& word) {
  std::smatch m;
  if (!std::regex_search(text, m, block)) return {};
  return test::captures_in(m[1].str(), word);
}

// What the records, the site query and the page disagree on, a line each.
Faults kind_word_faults(const Texts& s) {
  const std::regex quoted(R"re("(\w+)")re");
  const auto& page = s.at(kClipsScript);
  const auto records =
      test::captures_in(s.at(kRecordsFile), std::regex(R"re(MomentKind::\w+,\s*std::string_view\{"(\w+)"\})re"));
  const auto query = words_in(s.at(kQueryFile), std::regex(R"re(kMomentKinds = \{([^}]*)\})re"), quoted);
  const auto filters = words_in(page, std::regex(R"re(var KINDS = \[([^;]*)\];)re"), std::regex(R"re(\["(\w+)")re"));
  const auto labels = words_in(page, std::regex(R"re(var KIND_LABEL = \{([^}]*)\})re"), std::regex(R"re((\w+):)re"));
  Faults faults;
  if (records.empty() || query.empty() || filters.empty() || labels.empty())
    faults.push_back("a list of kinds not found");
  Names asked = records;
  asked.insert(kSiteOnlyKinds.begin(), kSiteOnlyKinds.end());
  test::both_ways(faults, query, "the site query's kinds", asked, "the recordings' kinds and a coach request's");
  test::both_ways(faults, filters, "the page's filters", records, "the recordings' kinds");
  test::one_way(faults, query, labels, "a kind the page has no label for");
  return faults;
}

TEST(SharedNames, TheSettingsTheCommandAndThePagesNameTheSameSwitches) {
  const auto faults = switch_key_faults(tree_texts());
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

TEST(SharedNames, TheRecordsTheSiteQueryAndThePageUseTheSameKindWords) {
  const auto faults = kind_word_faults(tree_texts());
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// One file broken: its first `from` made `to`; some fault of `check` must then name `named`.
struct BrokenCopy {
  std::string name;
  std::function<Faults(const Texts&)> check;
  std::string file, from, to, named;
};
using test::PrintTo;

class SharedNamesBroken : public ::testing::TestWithParam<BrokenCopy> {};

TEST_P(SharedNamesBroken, AMisspeltNameInAnyPlaceFails) {
  const auto& c = GetParam();
  auto texts = tree_texts();
  texts[c.file] = test::broken_copy(texts[c.file], c.from, c.to);
  const auto faults = ::testing::PrintToString(c.check(texts));
  EXPECT_NE(faults.find(c.named), std::string::npos) << faults;
}

INSTANTIATE_TEST_SUITE_P(
    Copies, SharedNamesBroken,
    ::testing::Values(
        BrokenCopy{"settings_field", switch_key_faults, kSettingsFile, R"(("gradeNotice")", R"(("gradeNotise")",
                   "gradeNotise"},
        BrokenCopy{"command_table", switch_key_faults, kCommandsFile, R"({"autoRunes")", R"({"autoRune")", "autoRune"},
        BrokenCopy{"page_switch", switch_key_faults, kPageScripts, R"(addSwitch(experimental, "pushClient")",
                   R"(addSwitch(experimental, "pushClinet")", "pushClinet"},
        BrokenCopy{"page_set_by_name", switch_key_faults, kPageScripts, R"({ key: "autoRunes")",
                   R"({ key: "autoRunez")", "autoRunez"},
        BrokenCopy{"record_kind", kind_word_faults, kRecordsFile, R"(string_view{"assist"})",
                   R"(string_view{"assits"})", "assits"},
        BrokenCopy{"site_query_kind", kind_word_faults, kQueryFile, R"("request", "objective")",
                   R"("request", "objectiv")", "objectiv"},
        BrokenCopy{"page_filter", kind_word_faults, kClipsScript, R"(["death", "Mortes"])", R"(["deaht", "Mortes"])",
                   "deaht"},
        BrokenCopy{"page_label", kind_word_faults, kClipsScript, R"(request: "Pedido do coach")",
                   R"(requets: "Pedido do coach")", "request"}),
    test::NameOfCase{});

}  // namespace
}  // namespace tvl
