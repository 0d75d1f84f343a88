/*
 * Checks what the updater keeps on disk by calling the folder functions directly on temporary
 * folders. Version order and version form come first, because file names and the keeping or
 * dropping of records depend on them. The other tests cover the apply plan, the result of the last
 * install, the preferences, the tray marker and the pending package. Several of them follow a file
 * through being written, read and removed, since some reads also consume or clean up what they
 * read.
 */
#include "updater/folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/case_name.hpp"
#include "support/temp_dir.hpp"
#include "support/updater_rig.hpp"
#include "updater/version.hpp"

namespace tvl::updater {
namespace {

// newer states whether a is strictly newer than b; two equal versions give false.
struct VersionCase {
  std::string name;
  std::string a, b;
  bool newer;
};
class Newer : public testing::TestWithParam<VersionCase> {};
TEST_P(Newer, OneOrder) { EXPECT_EQ(version_newer(GetParam().a, GetParam().b), GetParam().newer); }
// A leading v is ignored, so "v1.2" and "1.2" are false in both directions. Parts compare as
// numbers: 10 beats 9, though as text "10" sorts first. With equal parts the longer version wins,
// so 1.2.0 beats 1.2. A pre-release on either side, or an empty part as in "1..2", gives false, so
// false does not prove that a is older or equal.
INSTANTIATE_TEST_SUITE_P(Version, Newer,
                         testing::Values(VersionCase{"patch", "0.1.46", "0.1.45", true},
                                         VersionCase{"older", "0.1.45", "0.1.46", false},
                                         VersionCase{"v equals plain", "v1.2", "1.2", false},
                                         VersionCase{"plain equals v", "1.2", "v1.2", false},
                                         VersionCase{"longer is newer", "1.2.0", "1.2", true},
                                         VersionCase{"numbers not text", "0.1.10", "0.1.9", true},
                                         VersionCase{"pre-release never newer", "9.0.0-beta", "0.1.45", false},
                                         VersionCase{"nothing older than a pre-release", "0.1.45", "1.2-beta", false},
                                         VersionCase{"empty part", "1..2", "1.1", false}),
                         test::NameOfCase{});

TEST(Version, SafeFormBeforeNamingFiles) {
  for (auto v : {"0.1.46", "1.2.3-rc.1+build.5", "v2"}) EXPECT_TRUE(valid_version(v)) << v;
  // Path separators, empty parts, a separator at either end, a trailing space and a length of 65
  // are all refused. The last entry is digits only, so nothing but its length can fail it.
  for (std::string v : {std::string(), std::string("../0.1.46"), std::string("0.1/46"), std::string("0.1\\46"),
                        std::string("1..2"), std::string(".1"), std::string("1."), std::string("1.2-"),
                        std::string("0.1.46 "), std::string(65, '1')})
    EXPECT_FALSE(valid_version(v)) << v;
  // No path is returned for a malformed version, so a version from a manifest cannot lead outside
  // the folder.
  EXPECT_FALSE(package_path("/u", "../../x"));
  EXPECT_EQ(*package_name("0.1.46"), "Tovrel-App-0.1.46-setup.exe");
  EXPECT_TRUE(is_package_name("Tovrel-App-0.1.46-setup.exe"));
  // Prefix and suffix are right here; the ".." between them is not a valid version, and that is
  // enough to refuse the name.
  EXPECT_FALSE(is_package_name("Tovrel-App-..-setup.exe"));
  EXPECT_FALSE(is_package_name("evil.sh"));
}

// The values are positional and several are plain strings, so their order matters: pid, installer,
// app, args, from, to, result, installer hash. 64 characters is the length of a SHA-256 in hex.
Plan sample_plan() {
  return Plan{4242, "/d/updates/Tovrel-App-0.1.46-setup.exe", "/opt/tovrel/tovrel_app", {"--minimized"}, "0.1.45",
              "0.1.46", "/d/updates/last-install.json", std::string(64, 'a')};
}

TEST(Folder, PlanExactTextReadsBackEqual) {
  test::TempDir dir;
  auto path = dir / "apply-plan.json";
  ASSERT_TRUE(write_plan(path, sample_plan()));
  // The text is fixed to the byte, including key order, two-space indentation and no newline at
  // the end.
  EXPECT_EQ(test::TempDir::read(path),
            "{\n  \"pid\": 4242,\n  \"installer\": \"/d/updates/Tovrel-App-0.1.46-setup.exe\",\n"
            "  \"app\": \"/opt/tovrel/tovrel_app\",\n  \"args\": [\n    \"--minimized\"\n  ],\n"
            "  \"from\": \"0.1.45\",\n  \"to\": \"0.1.46\",\n  \"result\": \"/d/updates/last-install.json\",\n"
            "  \"installerSha256\": \"" + std::string(64, 'a') + "\"\n}");
  EXPECT_EQ(read_plan(path), sample_plan());
  EXPECT_FALSE(std::filesystem::exists(dir / "apply-plan.tmp"));

  auto without_to = json::encode(sample_plan());
  // A plan lacking one field is refused as a whole; it is not read with an empty target version.
  without_to.erase("to");
  dir.write("short.json", json::write_pretty(without_to));
  EXPECT_FALSE(read_plan(dir / "short.json"));
  dir.write("empty.json", "");
  EXPECT_FALSE(read_plan(dir / "empty.json"));

  auto bad = sample_plan();
  // The byte 0xff never occurs in UTF-8, so JSON text cannot carry this path and the write has to
  // fail.
  bad.app = "/opt/\xff";
  auto r = write_plan(dir / "bad.json", bad);
  // The error may only be read from a failed result, so the test stops here if the write
  // succeeded.
  ASSERT_FALSE(r);
  EXPECT_EQ(files::store_error_display(r.error()), "path contains invalid UTF-8 characters");
}

TEST(Folder, OutcomeTextAndFailedInstall) {
  test::TempDir dir;
  // The install ran from 0.1.45 to 0.1.46: the app ended after 12 ms, the installer returned -1
  // after 30 ms, and the app was started again.
  Outcome o{"0.1.45", "0.1.46", Closed::Ended, 12, Installer{Installer::Kind::Exit, -1}, 30, true, 1'700'000'000};
  EXPECT_EQ(outcome_text(o),
            "{\n  \"from\": \"0.1.45\",\n  \"to\": \"0.1.46\",\n  \"closed\": \"ended\",\n  \"closedMs\": 12,\n"
            "  \"installer\": {\n    \"kind\": \"exit\",\n    \"code\": -1\n  },\n  \"installMs\": 30,\n"
            "  \"appBack\": true,\n  \"at\": 1700000000\n}");
  EXPECT_EQ(installer_log_text(o.installer), "Exit(-1)");

  // The running version is not the one installed: the failure is kept while it is still ahead.
  dir.write("last-install.json", outcome_text(o));
  // Taking the outcome returns it and removes last-install.json. Since 0.1.45 is still running and
  // 0.1.46 was the target, a failure record is written as well.
  EXPECT_EQ(take_last_install(dir.path(), "0.1.45"), o);
  EXPECT_FALSE(std::filesystem::exists(dir / "last-install.json"));
  EXPECT_EQ(load_failed(dir.path(), "0.1.45"), (Failed{"0.1.46", 1'700'000'000}));
  // Once 0.1.46 itself is running, the recorded failure is out of date: nothing is returned and
  // the load deletes the file.
  EXPECT_FALSE(load_failed(dir.path(), "0.1.46"));
  EXPECT_FALSE(std::filesystem::exists(dir / "failed-install.json"));

  dir.write("last-install.json", outcome_text(o));
  // Same outcome, still with exit code -1, but now the target version is running, so no failure is
  // recorded. The running version decides, not the installer's code.
  EXPECT_TRUE(take_last_install(dir.path(), "0.1.46"));
  EXPECT_FALSE(std::filesystem::exists(dir / "failed-install.json"));

  dir.write("last-install.json", "{not json");
  EXPECT_FALSE(take_last_install(dir.path(), "0.1.46"));
  // Text that does not parse is left in place, unlike an outcome that was read.
  EXPECT_TRUE(std::filesystem::exists(dir / "last-install.json"));
}

TEST(Folder, PrefsAndMarker) {
  test::TempDir dir;
  EXPECT_TRUE(load_prefs(dir.path()).auto_update);
  // Automatic updates stay on for a missing key, for text that is not JSON and for a value of the
  // wrong type: the number 1 is not taken as a boolean.
  for (auto text : {"{}", "nope", R"({"autoUpdate":1})"}) {
    dir.write("prefs.json", text);
    EXPECT_TRUE(load_prefs(dir.path()).auto_update) << text;
  }
  ASSERT_TRUE(save_prefs(dir.path(), Prefs{false}));
  EXPECT_EQ(test::TempDir::read(dir / "prefs.json"), "{\n  \"autoUpdate\": false\n}");
  EXPECT_FALSE(load_prefs(dir.path()).auto_update);

  EXPECT_FALSE(take_to_tray(dir.path()));
  mark_to_tray(dir.path());
  EXPECT_EQ(test::TempDir::read(dir / "to-tray"), "1");
  // Taking the marker also deletes it, so it counts for one start only.
  EXPECT_TRUE(take_to_tray(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir / "to-tray"));
}

TEST(Folder, PendingPackage) {
  test::TempDir dir;
  json::Json manifest = {{"version", "0.1.46"}};
  dir.write("Tovrel-App-0.1.40-setup.exe", "old");
  ASSERT_TRUE(test::store_package(dir.path(), "0.1.46", manifest, "PKG"));
  // Storing a package clears out package files of other versions, so old installers do not pile
  // up.
  EXPECT_FALSE(std::filesystem::exists(dir / "Tovrel-App-0.1.40-setup.exe"));
  auto kept = load_pending(dir.path(), "0.1.45");
  ASSERT_TRUE(kept);
  EXPECT_EQ(test::TempDir::read(kept->file), "PKG");
  EXPECT_EQ(kept->pending, (Pending{"0.1.46", manifest, "Tovrel-App-0.1.46-setup.exe"}));

  // The version becomes part of a file name, so a malformed one is refused.
  EXPECT_FALSE(test::store_package(dir.path(), "../0.1.47", manifest, "PKG"));

  // A package file that is missing leaves the record for a later start.
  std::filesystem::remove(dir / "Tovrel-App-0.1.46-setup.exe");
  EXPECT_FALSE(load_pending(dir.path(), "0.1.45"));
  EXPECT_TRUE(std::filesystem::exists(dir / "pending.json"));

  // A record whose file is not its own package name is discarded, whatever it names.
  dir.write("elsewhere", "X");
  dir.write("pending.json", json::write_pretty(json::encode(Pending{"0.1.46", manifest, "elsewhere"})));
  EXPECT_FALSE(load_pending(dir.path(), "0.1.45"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pending.json"));

  // The file name fits its version here, so the version order alone discards the record: a
  // pre-release is never newer than the running 0.1.45.
  dir.write("pending.json", json::write_pretty(json::encode(Pending{"1.2-beta", manifest, "Tovrel-App-1.2-beta-setup.exe"})));
  EXPECT_FALSE(load_pending(dir.path(), "0.1.45"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pending.json"));

  ASSERT_TRUE(test::store_package(dir.path(), "0.1.46", manifest, "PKG"));
  // The package goes only once its own version is running: 0.1.45 leaves it for later, 0.1.46
  // removes both file and record.
  EXPECT_FALSE(drop_installed_pending(dir.path(), "0.1.45"));
  EXPECT_TRUE(drop_installed_pending(dir.path(), "0.1.46"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Tovrel-App-0.1.46-setup.exe"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pending.json"));
}

// The updates folder is private like the rest of the data folder: made 0700 whatever the umask,
// closed to others when an older version made it open, and never used through a link.
TEST(Folder, TheUpdatesFolderIsPrivate) {
  // The umask belongs to the whole process, so the destructor puts the old one back even when an
  // ASSERT leaves the test early. Under 022 a folder made with default rights would be 0755, which
  // makes the expected 0700 telling.
  struct Umask {
    mode_t old = ::umask(022);
    ~Umask() { ::umask(old); }
  } umask_022;
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  test::TempDir data;
  auto dir = data / "updates";
  ASSERT_TRUE(test::store_package(dir, "0.1.46", json::Json::object(), "PKG"));
  EXPECT_EQ(mode(dir), fs::perms::owner_all);

  // Opens the folder to 0755, so that the next write into it has to close it again.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  mark_to_tray(dir);
  EXPECT_EQ(mode(dir), fs::perms::owner_all);
  EXPECT_TRUE(take_to_tray(dir));

  test::TempDir elsewhere;
  auto linked = data / "linked";
  fs::create_directory_symlink(elsewhere.path(), linked);
  EXPECT_FALSE(save_prefs(linked, Prefs{false}));
  EXPECT_FALSE(test::store_package(linked, "0.1.46", json::Json::object(), "PKG"));
  EXPECT_FALSE(write_plan(linked / "apply-plan.json", Plan{}));
  // No result is checked for this call; the empty folder below is what shows that it wrote
  // nothing.
  mark_to_tray(linked);
  EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "nothing written through the link";
}

}  // namespace
}  // namespace tvl::updater
