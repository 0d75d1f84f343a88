// The names the pages and the program share: the program's commands against the ones the
// dispatcher routes and the ones the pages invoke, and the events the pages listen for against
// the ones the program sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "app/commands.hpp"
#include "embed/embed.hpp"
#include "support/source_tree.hpp"
#include "support/temp_dir.hpp"

namespace tvl::embed::web {
const Asset* find(std::string_view path);
}  // namespace tvl::embed::web

namespace tvl {
namespace {

namespace fs = std::filesystem;
using test::listed;
using test::Names;

// The program's commands, each routed by this exact name.
const Names kCommands = {
    "view", "sign_in", "sign_in_cancel", "sign_out", "refresh_account", "refresh_state", "sync_now", "set_setting",
    "set_quality", "set_rank_set", "diagnostics", "win_action", "open_site", "art", "list_clips", "play_clip", "show_clip",
    "clip_thumb", "delete_clip", "restore_clip", "cloud_clips", "send_clip", "cs_view", "cs_import", "cs_hover",
    "cs_counters", "cs_best", "cs_card", "cs_visible", "drills_view", "drills_start", "drills_seen",
    "drills_cancel", "drills_confirm_leave", "drills_owned", "coach_ask", "coach_cancel", "coach_chips",
    "coach_threads", "coach_thread", "coach_delete", "coach_saved", "coach_save", "coach_open_source",
    "match_grades", "update_view", "update_now", "check_updates", "set_auto_update"};

// Events the program sends that no page listens for yet. Take a name out when a page starts
// listening.
const Names kSentNotHeardYet = {};

// Every first capture of `pattern` over the files with extension `ext` directly in `dir`, or
// below it when `deep`.
Names captures(const fs::path& dir, const std::set<std::string>& exts, const std::regex& pattern, bool deep) {
  Names out;
  auto take = [&](const fs::path& file) {
    if (!exts.contains(file.extension().string())) return;
    out.merge(test::captures_in(test::TempDir::read(file), pattern));
  };
  if (deep) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) take(e.path());
  } else {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) take(e.path());
  }
  return out;
}

const fs::path kSource = test::source_root();
const fs::path kPages = kSource / "desktop/web";

Names difference(const Names& a, const Names& b) { return test::names_without(a, b); }

Names routed_names() {
  Names routed;
  for (auto name : app::routed_commands()) routed.insert(std::string(name));
  return routed;
}

// A call by a literal name (`TVL.invoke("sync_now"`), and a setting choice that names its command
// (`addChoice(section, "label", "set_quality", ...)`, which invokes it with the chosen value).
const std::regex kCall(R"re(invoke\(\s*"([A-Za-z0-9_]+)")re");
const std::regex kChoice(R"re(addChoice\(\s*\w+\s*,\s*"[^"]*"\s*,\s*"([A-Za-z0-9_]+)")re");
// A call through a variable, which hides its name from the check of the calls.
const std::regex kForwarded(R"re(invoke\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*[,)])re");
const std::regex kEvent(R"re("(tvl://[A-Za-z0-9_-]+)")re");
// What a window page loads by a relative address.
const std::regex kLoads(R"re((?:src|href)="([^"/][^"]*)")re");

Names page_commands() {
  auto calls = captures(kPages, {".js", ".html"}, kCall, false);
  calls.merge(captures(kPages, {".js"}, kChoice, false));
  return calls;
}

// What a page loads that the program does not serve.
Names unserved(const std::string& page) {
  Names out;
  for (const auto& load : test::captures_in(page, kLoads))
    if (embed::web::find(load) == nullptr) out.insert(load);
  return out;
}

TEST(PageNames, TheDispatcherRoutesEveryCommandAndNoOther) {
  ASSERT_EQ(kCommands.size(), 49u);
  Names routed;
  for (auto name : app::routed_commands()) EXPECT_TRUE(routed.insert(std::string(name)).second) << "routed twice: " << name;
  EXPECT_EQ(difference(routed, kCommands), Names{}) << "routed, not a command: " << listed(difference(routed, kCommands));
  EXPECT_EQ(difference(kCommands, routed), Names{}) << "a command not routed: " << listed(difference(kCommands, routed));
}

TEST(PageNames, EveryCommandThePagesCallIsRouted) {
  const auto routed = routed_names();
  auto called = page_commands();
  ASSERT_FALSE(called.empty()) << "no page command found under " << kPages;
  EXPECT_EQ(difference(called, routed), Names{}) << "called, not routed: " << listed(difference(called, routed));
}

TEST(PageNames, ThePagesCallCommandsOnlyByTheirNames) {
  // A call through a variable hides its name from the check above; the known forwarders are the
  // frame's own `invoke` and the setting choices.
  auto forwarded = captures(kPages, {".js"}, kForwarded, false);
  EXPECT_EQ(forwarded, (Names{"command"})) << listed(forwarded);
}

TEST(PageNames, EveryEventThePagesListenForIsSentAndEverySentOneHeard) {
  auto sent = captures(kSource / "desktop/core/src", {".cpp", ".hpp"}, kEvent, true);
  auto heard = captures(kPages, {".js", ".html"}, kEvent, false);
  for (auto name : {shell::kEventChanged, shell::kEventChampSelect, shell::kEventGrades, shell::kEventUpdate})
    EXPECT_TRUE(sent.contains(name)) << name;
  EXPECT_EQ(difference(heard, sent), Names{}) << "heard, never sent: " << listed(difference(heard, sent));
  EXPECT_EQ(difference(sent, heard), kSentNotHeardYet) << "sent, not heard: " << listed(difference(sent, heard));
}

// The pages of the windows "main", "champselect" and "csoverlay".
const Names kWindowPages = {"index.html", "champ-select.html", "champ-select-overlay.html"};

TEST(PageNames, EveryWindowPageAndWhatItLoadsIsServedFromTheProgram) {
  for (const auto& page : kWindowPages) {
    EXPECT_NE(embed::web::find(page), nullptr) << page;
    auto text = test::TempDir::read(kPages / page);
    ASSERT_FALSE(text.empty()) << page;
    EXPECT_EQ(unserved(text), Names{}) << page << " loads " << listed(unserved(text));
  }
}

// Each check above on a page made to break it: a command misspelt in a call and in a choice, a
// call through a variable, an event nobody sends, a script the program does not serve.
TEST(PageNames, EachCheckCatchesABrokenPage) {
  const std::string page = R"(<script src="shel.js"></script><script>
    TVL.invoke("sync_nwo", {});
    addChoice(rows, "Qualidade", "set_qualty", "quality", []);
    TVL.invoke(which, {});
    Dom.listen("tvl://chnaged", redraw);
  </script>)";
  auto called = test::captures_in(page, kCall);
  called.merge(test::captures_in(page, kChoice));
  EXPECT_EQ(difference(called, routed_names()), (Names{"set_qualty", "sync_nwo"}));
  EXPECT_EQ(test::captures_in(page, kForwarded), Names{"which"});
  const auto sent = captures(kSource / "desktop/core/src", {".cpp", ".hpp"}, kEvent, true);
  EXPECT_EQ(difference(test::captures_in(page, kEvent), sent), Names{"tvl://chnaged"});
  EXPECT_EQ(unserved(page), Names{"shel.js"});
}

}  // namespace
}  // namespace tvl
