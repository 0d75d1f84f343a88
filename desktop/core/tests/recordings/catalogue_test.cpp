#include "recordings/catalogue.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/atomic.hpp"
#include "files/file_mark.hpp"
#include "json/json.hpp"
#include "recordings/store.hpp"
#include "support/recording_rig.hpp"
#include "support/temp_dir.hpp"

namespace tvl::recordings {
namespace {

namespace fs = std::filesystem;

// A data folder's recordings folder with games saved in it, and what the catalogue costs between
// two looks: the indexes it read and the files it looked at.
struct CatalogueRig {
  test::TempDir dir;
  fs::path recordings = dir / "data/recordings";
  std::uint64_t reads_at = index_reads();
  std::uint64_t looks_at = files::file_looks();

  CatalogueRig() { fs::create_directories(dir / "data/clips"); }

  fs::path save(std::int64_t game, std::int64_t start_ms, const std::function<void(GameRecording&)>& more = {}) {
    auto r = new_recording(game);
    r.segments = {{(recordings / std::to_string(game) / "seg-1.mp4").string(), start_ms, start_ms + 20'000}};
    r.clips = {test::make_clip(std::to_string(game) + "-10", (dir / "data/clips" / (std::to_string(game) + "-10.mp4")).string())};
    if (more) more(r);
    const auto folder = recordings / std::to_string(game);
    fs::create_directories(folder);
    EXPECT_TRUE(save_recording(r, folder));
    return folder;
  }
  // The reads and looks since the last call.
  std::pair<std::uint64_t, std::uint64_t> cost() {
    const std::pair out{index_reads() - reads_at, files::file_looks() - looks_at};
    reads_at = index_reads();
    looks_at = files::file_looks();
    return out;
  }
  std::vector<std::int64_t> saved_games() {
    std::vector<std::int64_t> out;
    for (const auto& f : *saved_folders(recordings)) out.push_back(f.facts->game_id);
    return out;
  }
};

using Cost = std::pair<std::uint64_t, std::uint64_t>;

// Unchanged folders cost nothing at the next look; an index rewritten by another writer (whole or
// in place), a save of ours, a new and a removed game folder are each seen at the next look, and
// only their index is read again.
TEST(Catalogue, LooksAgainOnlyWhereAFolderChanged) {
  CatalogueRig rig;
  rig.save(1, 1000);
  auto second = rig.save(2, 3000);
  auto third = rig.save(3, 2000);
  rig.cost();
  EXPECT_EQ(rig.saved_games(), (std::vector<std::int64_t>{2, 3, 1}));
  EXPECT_EQ(rig.cost().first, 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.saved_games(), (std::vector<std::int64_t>{2, 3, 1}));
  EXPECT_EQ(rig.cost(), (Cost{0, 0})) << "nothing read, nothing looked at";

  auto other = new_recording(2);
  other.segments = {{"/r/seg-1.mp4", 500, 600}};
  ASSERT_TRUE(files::replace(second / kIndexFile, second / "by-hand.tmp", *recording_text(other)));
  EXPECT_EQ(rig.saved_games(), (std::vector<std::int64_t>{3, 1, 2}));
  EXPECT_EQ(rig.cost().first, 1u);

  auto in_place = *recording_text(new_recording(3));
  rig.dir.write(fs::relative(third / kIndexFile, rig.dir.path()).string(), in_place);
  EXPECT_EQ(rig.saved_games(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(rig.cost().first, 1u);

  rig.save(4, 9000, [](GameRecording& r) { r.awaiting_moments = true; });
  fs::remove_all(rig.recordings / "1");
  auto games = rig.saved_games();
  EXPECT_EQ(games, (std::vector<std::int64_t>{4, 2, 3}));
  EXPECT_EQ(rig.cost().first, 1u) << "the new folder's index only";
  EXPECT_TRUE((*saved_folders(rig.recordings))[0].facts->awaiting_moments);

  rig.save(4, 9000);
  EXPECT_FALSE((*saved_folders(rig.recordings))[0].facts->awaiting_moments) << "our own save is seen at once";
  EXPECT_EQ(rig.cost().first, 1u);
}

// Folders without a readable index are listed as such, and `saved_recordings_where` reads whole
// only the records the facts chose.
TEST(Catalogue, TellsMissingAndUnreadableIndexesAndReadsOnlyTheChosenRecords) {
  CatalogueRig rig;
  rig.save(1, 1000, [](GameRecording& r) { r.cutting = true; });
  rig.save(2, 2000);
  fs::create_directories(rig.recordings / "no-index");
  rig.dir.write("data/recordings/cut-short/segments.json", "{\"platformId\":");
  rig.dir.write("data/recordings/a-file", "not a folder");

  std::map<std::string, IndexState> states;
  for (const auto& f : *game_folders(rig.recordings)) states[f.dir.filename().string()] = f.index;
  EXPECT_EQ(states, (std::map<std::string, IndexState>{{"1", IndexState::Read},
                                                       {"2", IndexState::Read},
                                                       {"no-index", IndexState::Missing},
                                                       {"cut-short", IndexState::Unreadable}}));
  rig.cost();
  auto cut = saved_recordings_where(rig.recordings, [](const RecordingFacts& r) { return r.cutting; });
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].dir, rig.recordings / "1");
  EXPECT_TRUE(cut[0].recording.cutting);
  EXPECT_EQ(rig.cost().first, 1u) << "the chosen record only";

  const auto facts = *(*saved_folders(rig.recordings))[0].facts;
  EXPECT_EQ(facts.game_id, 2);
  ASSERT_EQ(facts.clips.size(), 1u);
  EXPECT_EQ(facts.rows_json, json::write_compact(json::encode(facts.clips[0].row)));
}

// The clips folder's entries are learnt once; a clip file deleted by hand is gone at the next
// look, which looks at nothing else.
TEST(Catalogue, ClipFilesAreLearntOnceAndADeletedOneIsSeen) {
  CatalogueRig rig;
  for (auto name : {"1-10.mp4", "1-10.jpg", "2-10.mp4"}) rig.dir.write(std::string("data/clips/") + name, "v");
  auto files = clip_files(rig.recordings);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->entries.size(), 3u);
  rig.cost();
  EXPECT_EQ(clip_files(rig.recordings), files) << "the same memory while nothing changed";
  EXPECT_EQ(rig.cost(), (Cost{0, 0}));

  fs::remove(rig.dir / "data/clips/2-10.mp4");
  files = clip_files(rig.recordings);
  EXPECT_FALSE(files->entries.contains("2-10.mp4"));
  EXPECT_EQ(files->entries.size(), 2u);
  EXPECT_EQ(rig.cost().second, 0u) << "a name that is gone needs no look at a file";
}

}  // namespace
}  // namespace tvl::recordings
