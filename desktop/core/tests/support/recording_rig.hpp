#pragma once
// A saved game folder with a synced clock and footage, and a cutter double that writes a small
// file and records what it was asked, for the clip job tests.
#include <filesystem>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "clips/timing.hpp"
#include "recordings/store.hpp"
#include "support/temp_dir.hpp"

namespace tvl::test {

// Game 77: wall ms = game ms + 1,000,000; one segment covering game seconds 0..200.
inline recordings::GameRecording synced_recording(const std::filesystem::path& game_dir) {
  recordings::GameRecording r = recordings::new_recording(77);
  r.clock = {1'000'000, true};
  r.segments = {{(game_dir / "seg-1.mp4").string(), 1'000'000, 1'200'000}};
  r.awaiting_moments = true;
  return r;
}

inline recordings::Span span_at(double start, double end) {
  recordings::Span s;
  s.start = start;
  s.end = end;
  s.kinds = {recordings::MomentKind::Kill};
  return s;
}

// A clip record with an id and a path, the rest set by `more`.
inline recordings::Clip make_clip(std::string id, std::string path = {},
                                  const std::function<void(recordings::Clip&)>& more = {}) {
  recordings::Clip c;
  c.id = std::move(id);
  c.path = std::move(path);
  if (more) more(c);
  return c;
}

struct FakeCutter {
  std::mutex m;
  std::vector<std::filesystem::path> outputs;
  std::vector<std::vector<media::CutPiece>> inputs;
  std::function<std::expected<std::string, std::string>(const std::filesystem::path&)> answer;

  clips::Cutter cutter() {
    return [this](const std::vector<media::CutPiece>& pieces, const std::filesystem::path& out)
               -> std::expected<std::string, std::string> {
      {
        std::lock_guard lock(m);
        outputs.push_back(out);
        inputs.push_back(pieces);
      }
      if (answer) return answer(out);
      std::filesystem::create_directories(out.parent_path());
      std::FILE* f = std::fopen(out.c_str(), "wb");
      if (!f) return std::unexpected(std::string("cannot write"));
      std::fputs("clip", f);
      std::fclose(f);
      return out.string();
    };
  }
};

}  // namespace tvl::test
