/*
 * Tests the settings file from load to save, then the lookup of environment values and the
 * start-at-login entry. Loading is all or nothing: a missing or invalid file gives the full
 * defaults. Saving takes the value from a Locked object that threads may share, and a failure
 * comes back as an error and is logged as a warning. The file tests each work in a temporary
 * folder, and the autostart tests use either a fake or the real desktop entry.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "log/log.hpp"
#include "platform/autostart.hpp"
#include "platform/factories.hpp"
#include "state/settings.hpp"
#include "support/case_name.hpp"
#include "support/env_set.hpp"
#include "support/fake_system.hpp"
#include "support/other_user.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tvl {
namespace {

const std::filesystem::path kGolden = std::filesystem::path(TVL_SOURCE_DIR) / "desktop/core/tests/app/golden/settings.json";

// Each value set here differs from its default, so a member lost on the way to the file or back
// shows up as a difference.
state::Settings changed_settings() {
  state::Settings s;
  s.recording = false;
  s.segmentBudgetGb = 12;
  s.deleteAfterUpload = false;
  s.clipKeepDays = 3;
  s.recordQuality = "720p30";
  s.autoRunes = true;
  s.rankSet = "diamond";
  return s;
}

TEST(Settings, RoundTripMatchesTheGoldenFile) {
  test::TempDir dir;
  auto file = dir / "settings.json";
  runtime::Locked<state::Settings> settings(changed_settings());
  ASSERT_TRUE(state::save_settings(file, settings));
  // Compares the whole text, so member order and white space are fixed too; a change of format
  // needs a new golden file.
  EXPECT_EQ(test::TempDir::read(file), test::TempDir::read(kGolden));
  EXPECT_EQ(state::load_settings(file), changed_settings());
  // A save goes through a temporary name, which must not remain after success.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.tmp"));
}

TEST(Settings, MissingFileGivesDefaultsAndCreatesNothing) {
  test::TempDir dir;
  auto s = state::load_settings(dir / "settings.json");
  EXPECT_EQ(s, state::Settings{});
  // The comparison above would hold for any defaults; these lines pin the actual values.
  EXPECT_TRUE(s.recording && s.closeToTray && s.autoClips && s.deleteAfterUpload && s.autostart &&
              s.discordPresence && s.pushClient && s.gradeNotice);
  EXPECT_FALSE(s.experimentalChampBuild || s.autoRunes);
  EXPECT_EQ(s.segmentBudgetGb, 8u);
  EXPECT_EQ(s.clipKeepDays, 7u);
  EXPECT_EQ(s.recordQuality, "auto");
  EXPECT_EQ(s.rankSet, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

struct FileCase {
  const char* name;
  const char* text;
};
using tvl::test::PrintTo;

class InvalidSettings : public testing::TestWithParam<FileCase> {};

TEST_P(InvalidSettings, LoadAsAllDefaults) {
  test::TempDir dir;
  auto file = dir.write("settings.json", GetParam().text);
  EXPECT_EQ(state::load_settings(file), state::Settings{}) << GetParam().text;
  EXPECT_EQ(test::TempDir::read(file), GetParam().text);  // left untouched
}

// Where a text also has a good autoRunes member, a reader that kept the valid parts would return
// true for it and fail the comparison with the defaults. The number 4294967296 is one more than 32
// unsigned bits hold. 1e1 equals ten, but the exponent form is refused for a whole number.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidSettings,
    testing::Values(FileCase{"wrong_type", R"({"autoRunes": true, "recording": "yes"})"},
                    FileCase{"negative", R"({"autoRunes": true, "clipKeepDays": -1})"},
                    FileCase{"fraction", R"({"autoRunes": true, "segmentBudgetGb": 1.5})"},
                    FileCase{"exponent", R"({"autoRunes": true, "segmentBudgetGb": 1e1})"},
                    FileCase{"too_large", R"({"autoRunes": true, "segmentBudgetGb": 4294967296})"},
                    FileCase{"null", R"({"autoRunes": true, "rankSet": null})"},
                    FileCase{"duplicate_key", R"({"autoRunes": true, "autoRunes": true})"},
                    FileCase{"trailing_text", R"({"autoRunes": true} x)"},
                    FileCase{"not_an_object", R"([true])"},
                    FileCase{"empty", ""},
                    FileCase{"byte_order_mark", "\xEF\xBB\xBF{\"autoRunes\": true}"}),
    tvl::test::NameOfCase{});

struct GoodCase {
  const char* name;
  const char* text;
  state::Settings expected;
};

// Makes a changed copy of the defaults within one expression, as the table needs. The change must
// take its argument by reference, or the defaults come back unaltered.
state::Settings with(auto change) {
  state::Settings s;
  change(s);
  return s;
}

class ValidSettings : public testing::TestWithParam<GoodCase> {};

TEST_P(ValidSettings, Load) {
  test::TempDir dir;
  EXPECT_EQ(state::load_settings(dir.write("settings.json", GetParam().text)), GetParam().expected);
}

// Unknown keys are skipped whatever they hold, and recordQuality accepts any text. White space
// round the object is allowed, unlike the trailing text in the table above.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidSettings,
    testing::Values(GoodCase{"one_key", R"({"autoRunes": true})", with([](auto& s) { s.autoRunes = true; })},
                    GoodCase{"extra_key", R"({"other": [1, {"x": null}], "closeToTray": false})",
                             with([](auto& s) { s.closeToTray = false; })},
                    GoodCase{"unknown_quality", R"({"recordQuality": "4k120"})",
                             with([](auto& s) { s.recordQuality = "4k120"; })},
                    GoodCase{"white_space", " \n{}\n ", state::Settings{}}),
    tvl::test::NameOfCase{});

TEST(Settings, TheNextSaveDropsUnknownKeysAndKeepsUnknownTexts) {
  test::TempDir dir;
  auto file = dir.write("settings.json", R"({"other": 1, "recordQuality": "4k120"})");
  // The unknown key is lost already at this load, since Settings has no member for it, while the
  // unknown quality is kept as plain text and written back.
  runtime::Locked<state::Settings> settings(state::load_settings(file));
  ASSERT_TRUE(state::save_settings(file, settings));
  auto text = test::TempDir::read(file);
  EXPECT_EQ(text.find("other"), std::string::npos);
  EXPECT_NE(text.find("\"recordQuality\": \"4k120\""), std::string::npos);
  // The file ends without a line break.
  EXPECT_NE(text.back(), '\n');
}

TEST(Settings, ConcurrentSavesNeverTearTheFileAndTheLastValueWins) {
  test::TempDir dir;
  auto file = dir / "settings.json";
  runtime::Locked<state::Settings> settings;
  std::vector<std::thread> savers;
  std::atomic<bool> torn{false};
  for (int t = 0; t < 8; ++t)
    savers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread and round gives a different number, from 0 to 7049, so an older value left
        // in the file cannot equal the last one by chance.
        settings.with([&](state::Settings& s) { s.clipKeepDays = static_cast<std::uint32_t>(t * 1000 + i); });
        // A failed ASSERT only returns from this lambda: it ends this thread's loop, and the
        // others go on.
        ASSERT_TRUE(state::save_settings(file, settings));
        auto text = test::TempDir::read(file);
        // The file is read while other threads save, so it may hold another thread's value, but it
        // must be a complete one. The flag is atomic because several threads may set it.
        if (!json::decode_text<state::Settings>(text)) torn = true;
      }
    });
  for (auto& s : savers) s.join();
  EXPECT_FALSE(torn);
  // Holds only if saves reach the file in the order of the values they took: a save that copied
  // its value early and wrote it late would leave an older one behind.
  EXPECT_EQ(state::load_settings(file), settings.get());
}

TEST(Settings, AFailedSaveWarnsAndKeepsMemory) {
  test::TempDir dir;
  log::Capture capture;
  runtime::Locked<state::Settings> settings;
  settings.with([](state::Settings& s) { s.recording = false; });
  // The parent folder does not exist and the save does not create it, which forces the Io error.
  auto r = state::save_settings(dir / "no-such-folder" / "settings.json", settings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, files::StoreError::Kind::Io);
  auto warn = capture.named("settings not saved");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].level, log::Level::Warn);
  EXPECT_TRUE(warn[0].field("error"));
  EXPECT_FALSE(settings.get().recording);
}

TEST(EnvOrDefault, UsesOnlyANonBlankValidValue) {
  test::FakeSystem system;
  EXPECT_EQ(platform::env_or_default(system, "TVL_SUPABASE_URL", "https://auth"), "https://auth");
  // Blank text and bytes that are not UTF-8 count as unset. A usable value is returned as it is,
  // with its outer spaces.
  for (auto [value, expected] : std::vector<std::pair<std::string, std::string>>{
           {"", "d"}, {"  \t", "d"}, {"\xff\xfe", "d"}, {" https://x ", " https://x "}}) {
    system.environment["V"] = value;
    EXPECT_EQ(platform::env_or_default(system, "V", "d"), expected) << value;
  }
}

TEST(Autostart, FollowsTheSettingAndWarnsOnFailure) {
  test::FakeAutostart fake;
  state::set_autostart(fake, true);
  EXPECT_TRUE(fake.enabled);
  state::set_autostart(fake, false);
  EXPECT_FALSE(fake.enabled);
  log::Capture capture;
  // From here the fake refuses the change; the failure is visible in the log, which also tells
  // which way the switch was meant to go.
  fake.fail_with = "denied";
  state::set_autostart(fake, true);
  auto warn = capture.named("autostart not changed");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].field("error"), "denied");
  EXPECT_EQ(warn[0].field("on"), "true");
}

TEST(Autostart, XdgEntryStartsTheProgramMinimized) {
  test::TempDir dir;
  // The space in the path is deliberate: unquoted, it would split the program path into two
  // arguments.
  auto entry = platform::make_autostart("/opt/Tovrel $1/tovrel_app", dir.path());
  ASSERT_TRUE(entry->enable());
  EXPECT_TRUE(entry->is_enabled());
  auto text = test::TempDir::read(dir / "autostart/ai.quellfor.desktop.desktop");
  EXPECT_NE(text.find("Exec=\"/opt/Tovrel \\$1/tovrel_app\" --minimized\n"), std::string::npos);
  ASSERT_TRUE(entry->disable());
  EXPECT_FALSE(entry->is_enabled());
  EXPECT_TRUE(entry->disable());  // nothing to remove is fine
}

// Without a configuration folder of the member's own the entry would land in a shared folder:
// none is written, and the one warning says why.
TEST(Autostart, WithoutHomeOrConfigFolderNoEntryIsWritten) {
  test::EnvSet home("HOME", nullptr), config("XDG_CONFIG_HOME", nullptr);
  // No folder is passed, so the location has to come from the two variables just unset.
  auto entry = platform::make_autostart("/opt/tovrel/tovrel_app");
  log::Capture capture;
  state::set_autostart(*entry, true);
  auto warn = capture.named("autostart not changed");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].field("error"), "neither XDG_CONFIG_HOME nor HOME is set: no start-at-login entry");
  EXPECT_FALSE(entry->is_enabled());
  // With no place for an entry there is nothing to remove, so disabling still succeeds.
  EXPECT_TRUE(entry->disable());
}

// In a folder others may write to, another user's link at the entry's temporary name does not
// make the save write the file it points to.
TEST(Autostart, AnotherUsersLinkAtTheTemporaryNameIsNotFollowed) {
  TVL_SKIP_UNLESS_ROOT();
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // The folder becomes writable for everyone with the sticky bit set, as /tmp is, so the other
  // user can put a link in it; mode 0755 on the parent lets that user get there.
  std::filesystem::create_directories(dir / "autostart");
  ::chmod((dir / "autostart").c_str(), 01777);
  auto victim = dir.write("victim.txt", "the member's file");
  // This must be the very name the entry is first written under. If that name changes, the link
  // lies unused and the test proves nothing.
  auto link = dir / "autostart" / "ai.quellfor.desktop.tmp";
  // A child process changes user, so the test itself stays root; its exit code tells whether the
  // link was made.
  test::Child other([&] {
    test::become_other_user();
    return ::symlink(victim.c_str(), link.c_str()) == 0 ? 0 : 1;
  });
  ASSERT_EQ(other.wait(std::chrono::seconds(20)), 0);
  ASSERT_TRUE(std::filesystem::is_symlink(link));

  auto entry = platform::make_autostart("/opt/tovrel/tovrel_app", dir.path());
  ASSERT_TRUE(entry->enable());
  EXPECT_EQ(test::TempDir::read(victim), "the member's file");
  auto file = dir / "autostart/ai.quellfor.desktop.desktop";
  // symlink_status looks at the name itself, so a link moved into the entry's place would be
  // caught even if it led to a regular file.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
  EXPECT_NE(test::TempDir::read(file).find("Exec=\"/opt/tovrel/tovrel_app\" --minimized\n"), std::string::npos);
}

}  // namespace
}  // namespace tvl
