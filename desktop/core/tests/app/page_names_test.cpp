// The names the pages and the program share: the program's commands against the ones the
// dispatcher routes and the ones the pages invoke, and the events the pages listen for against
// the ones the program sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/commands.hpp"
#include "embed/embed.hpp"

namespace tvl::embed::web {
const Asset* find(std::string_view path);
}  // namespace tvl::embed::web

namespace tvl {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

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

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every first capture of `pattern` over the files with extension `ext` directly in `dir`, or
// below it when `deep`.
Names captures(const fs::path& dir, const std::set<std::string>& exts, const std::regex& pattern, bool deep) {
  Names out;
  auto take = [&](const fs::path& file) {
    if (!exts.contains(file.extension().string())) return;
    auto text = read(file);
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) out.insert((*it)[1]);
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

const fs::path kSource = TVL_SOURCE_DIR;
const fs::path kPages = kSource / "desktop/web";

Names difference(const Names& a, const Names& b) {
  Names out;
  for (const auto& n : a)
    if (!b.contains(n)) out.insert(n);
  return out;
}

std::string listed(const Names& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "(none)" : out;
}

// A call by a literal name (`TVL.invoke("sync_now"`), and a setting choice that names its command
// (`addChoice(section, "label", "set_quality", ...)`, which invokes it with the chosen value).
Names page_commands() {
  auto calls = captures(kPages, {".js", ".html"}, std::regex(R"re(invoke\(\s*"([A-Za-z0-9_]+)")re"), false);
  auto choices =
      captures(kPages, {".js"}, std::regex(R"re(addChoice\(\s*\w+\s*,\s*"[^"]*"\s*,\s*"([A-Za-z0-9_]+)")re"), false);
  calls.insert(choices.begin(), choices.end());
  return calls;
}

TEST(PageNames, TheDispatcherRoutesEveryCommandAndNoOther) {
  ASSERT_EQ(kCommands.size(), 49u);
  Names routed;
  for (auto name : app::routed_commands()) EXPECT_TRUE(routed.insert(std::string(name)).second) << "routed twice: " << name;
  EXPECT_EQ(difference(routed, kCommands), Names{}) << "routed, not a command: " << listed(difference(routed, kCommands));
  EXPECT_EQ(difference(kCommands, routed), Names{}) << "a command not routed: " << listed(difference(kCommands, routed));
}

TEST(PageNames, EveryCommandThePagesCallIsRouted) {
  Names routed;
  for (auto name : app::routed_commands()) routed.insert(std::string(name));
  auto called = page_commands();
  ASSERT_FALSE(called.empty()) << "no page command found under " << kPages;
  EXPECT_EQ(difference(called, routed), Names{}) << "called, not routed: " << listed(difference(called, routed));
}

TEST(PageNames, ThePagesCallCommandsOnlyByTheirNames) {
  // A call through a variable hides its name from the check above; the known forwarders are the
  // frame's own `invoke` and the setting choices.
  auto forwarded = captures(kPages, {".js"}, std::regex(R"re(invoke\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*[,)])re"), false);
  EXPECT_EQ(forwarded, (Names{"command"})) << listed(forwarded);
}

TEST(PageNames, EveryEventThePagesListenForIsSentAndEverySentOneHeard) {
  const std::regex event(R"re("(tvl://[A-Za-z0-9_-]+)")re");
  auto sent = captures(kSource / "desktop/core/src", {".cpp", ".hpp"}, event, true);
  auto heard = captures(kPages, {".js", ".html"}, event, false);
  for (auto name : {shell::kEventChanged, shell::kEventChampSelect, shell::kEventGrades, shell::kEventUpdate})
    EXPECT_TRUE(sent.contains(name)) << name;
  EXPECT_EQ(difference(heard, sent), Names{}) << "heard, never sent: " << listed(difference(heard, sent));
  EXPECT_EQ(difference(sent, heard), kSentNotHeardYet) << "sent, not heard: " << listed(difference(sent, heard));
}

// The pages of the windows "main", "champselect" and "csoverlay".
const Names kWindowPages = {"index.html", "champ-select.html", "champ-select-overlay.html"};

TEST(PageNames, EveryWindowPageAndWhatItLoadsIsServedFromTheProgram) {
  const std::regex loads(R"re((?:src|href)="([^"/][^"]*)")re");
  for (const auto& page : kWindowPages) {
    EXPECT_NE(embed::web::find(page), nullptr) << page;
    auto text = read(kPages / page);
    ASSERT_FALSE(text.empty()) << page;
    for (std::sregex_iterator it(text.begin(), text.end(), loads), end; it != end; ++it)
      EXPECT_NE(embed::web::find((*it)[1].str()), nullptr) << page << " loads " << (*it)[1];
  }
}

}  // namespace
}  // namespace tvl
