#pragma once
// Finished game folders with real footage for the post-game and recovery tests: one segment of
// the numbered test video, made once per run and copied into each folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "recordings/index.hpp"
#include "recordings/store.hpp"
#include "support/numbered_video.hpp"
#include "support/temp_dir.hpp"

namespace tvl::test {

// The segment: 40 s at 10 frames a second, a key frame every second.
inline constexpr std::int64_t kFootageMs = 40'000;

inline const std::filesystem::path& footage_master() {
  static TempDir dir;
  static std::filesystem::path file = [] {
    auto f = dir / "seg-master.mp4";
    EXPECT_TRUE(make_numbered_video(f, NumberedVideo{0, 400, 10, 10, "160x90"}));
    return f;
  }();
  return file;
}

// Game `game_id`'s folder under `recordings_dir` with "seg-1.mp4" covering game seconds 0..40
// (wall ms = game ms + `offset_ms`), a synced clock, finished and awaiting its moments. Saved.
inline recordings::GameRecording footage_recording(const std::filesystem::path& recordings_dir, std::int64_t game_id,
                                                   std::int64_t offset_ms, std::int64_t ended_ms) {
  auto dir = recordings_dir / std::to_string(game_id);
  std::filesystem::create_directories(dir);
  auto seg = dir / "seg-1.mp4";
  std::filesystem::copy_file(footage_master(), seg, std::filesystem::copy_options::overwrite_existing);
  auto r = recordings::new_recording(game_id);
  r.clock = {offset_ms, true};
  r.segments = {{seg.string(), offset_ms, offset_ms + kFootageMs}};
  r.awaiting_moments = true;
  r.ended_ms = ended_ms;
  EXPECT_TRUE(recordings::save_recording(r, dir));
  return r;
}

}  // namespace tvl::test
