// A state file far larger than any the program writes is not read into memory, and a FIFO or a
// device in a state file's place is never opened: each is kept aside with a line, as an
// unreadable one is, and the program goes on from its defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "champ_select/imports.hpp"
#include "clips/deletes.hpp"
#include "drills/catalog.hpp"
#include "files/atomic.hpp"
#include "log/log.hpp"
#include "recordings/store.hpp"
#include "state/settings.hpp"
#include "support/case_name.hpp"
#include "support/temp_dir.hpp"
#include "sync/account.hpp"
#include "sync/finished.hpp"
#include "sync/store.hpp"
#include "updater/folder.hpp"

namespace tvl {
namespace {

namespace fs = std::filesystem;

struct OversizeCase {
  const char* name;
  const char* file;  // inside the test's folder
  // Loads from the folder; true when the loader came back with nothing loaded.
  std::function<bool(const fs::path& dir)> load_gives_defaults;
};

class StateFileTooLarge : public testing::TestWithParam<OversizeCase> {};
class StateFileNotRegular : public testing::TestWithParam<OversizeCase> {};

TEST_P(StateFileTooLarge, IsKeptAsideAndTheDefaultsUsed) {
  test::TempDir dir;
  auto file = dir.write(GetParam().file, "");
  // Sparse: no disk is used, yet a plain read would take it all into memory.
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(files::kStateFileLimit) + 1), 0);
  log::Capture capture;
  EXPECT_TRUE(GetParam().load_gives_defaults(dir.path()));
  auto bad = file;
  bad += ".bad";
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(bad));
  auto lines = capture.named("state file too large, kept aside");
  ASSERT_EQ(lines.size(), 1u) << capture.text();
  EXPECT_EQ(lines[0].field("file"), file.string());
  EXPECT_EQ(lines[0].field("kept"), bad.string());
}

// A FIFO nobody writes to: a read of it would wait for good.
TEST_P(StateFileNotRegular, AFifoIsKeptAsideUnopenedAndTheDefaultsUsed) {
  test::TempDir dir;
  const auto file = dir / GetParam().file;
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  log::Capture capture;
  EXPECT_TRUE(GetParam().load_gives_defaults(dir.path()));
  auto bad = file;
  bad += ".bad";
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(fs::status(bad).type(), fs::file_type::fifo);
  auto lines = capture.named("state file not a regular file, kept aside");
  ASSERT_EQ(lines.size(), 1u) << capture.text();
  EXPECT_EQ(lines[0].field("file"), file.string());
  EXPECT_EQ(lines[0].field("kept"), bad.string());
}

const OversizeCase kStateFiles[] = {
    OversizeCase{"settings", "settings.json",
                 [](const fs::path& d) { return state::load_settings(d / "settings.json") == state::Settings{}; }},
    OversizeCase{"sync_state", "sync.json",
                 [](const fs::path& d) { return sync::load_sync_state(d / "sync.json").jobs.empty(); }},
    OversizeCase{"account", "account.json",
                 [](const fs::path& d) { return sync::load_account(d / "account.json").account.empty(); }},
    OversizeCase{"finished", "finished.json",
                 [](const fs::path& d) {
                   auto f = sync::load_finished(d / "finished.json");
                   return f.waiting.empty() && f.settled.empty();
                 }},
    OversizeCase{"imports", "imports.json",
                 [](const fs::path& d) { return champ_select::load_imports(d / "imports.json").empty(); }},
    OversizeCase{"clip_deletes", "clip-deletes.json",
                 [](const fs::path& d) {
                   clips::ClipDeleteQueue queue;
                   clips::load_clip_deletes(queue, d / "clip-deletes.json");
                   return queue.entries.get().empty();
                 }},
    OversizeCase{"combo_catalog", "combos/catalog.json",
                 [](const fs::path& d) { return drills::load_catalog(d / "combos").combos.empty(); }},
    OversizeCase{"update_prefs", "updates/prefs.json",
                 [](const fs::path& d) { return updater::load_prefs(d / "updates").auto_update; }},
    OversizeCase{"recording_index", "7/segments.json",
                 [](const fs::path& d) { return !recordings::load_recording(d / "7"); }}};

INSTANTIATE_TEST_SUITE_P(Table, StateFileTooLarge, testing::ValuesIn(kStateFiles), tvl::test::NameOfCase{});
INSTANTIATE_TEST_SUITE_P(Table, StateFileNotRegular, testing::ValuesIn(kStateFiles), tvl::test::NameOfCase{});

// A file at the bound is still read.
TEST(StateFile, OneAtTheBoundIsRead) {
  test::TempDir dir;
  auto file = dir.write("sync.json", "");
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(files::kStateFileLimit)), 0);
  auto bytes = files::read_state(file);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), files::kStateFileLimit);
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace tvl
