// The names the pages and the program share: the commands the pages invoke against the ones the
// dispatcher routes, and the events the pages listen for against the ones the program sends.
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

// Commands the pages call that are not routed yet: their modules are still to come. Take a
// name out when its route lands; a new unrouted call fails until it is listed here.
const Names kCalledNotRoutedYet = {};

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

TEST(PageNames, EveryCommandThePagesCallIsRoutedOrListedAsNotYet) {
  Names routed;
  for (auto name : app::routed_commands()) routed.insert(std::string(name));
  auto called = page_commands();
  ASSERT_FALSE(called.empty()) << "no page command found under " << kPages;
  EXPECT_EQ(difference(called, routed), kCalledNotRoutedYet)
      << "called, not routed: " << listed(difference(called, routed));
  // A listed name that is routed now, or that no page calls any more, leaves the list.
  for (const auto& n : kCalledNotRoutedYet) EXPECT_TRUE(called.contains(n) && !routed.contains(n)) << n;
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
