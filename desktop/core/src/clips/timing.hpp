#pragma once
// Cutting one planned clip: the pieces of segment files inside its wall-clock window, the call of
// the cutter, the new clip record, and what the clip file shows in game time (its time map).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recordings/clip.hpp"
#include "media/cutter.hpp"
#include "recordings/index.hpp"

namespace tvl::clips {

using recordings::Anchor;
using recordings::GameRecording;
using recordings::Segment;
using recordings::Span;

// A clip never shows more than this much game time.
inline constexpr double kMaxShownS = 60;
inline constexpr std::size_t kMaxRuns = 32;
// A clip is partial when its footage less holes falls this much short of its window.
inline constexpr std::int64_t kPartialSlackMs = 500;
// A segment file whose real length differs from its listed one by less than this is cut on its
// listed times, and its footage is cut into runs only at anchors.
inline constexpr std::int64_t kLengthToleranceMs = 150;
// Footage whose lengths disagree is cut into runs at least this often.
inline constexpr std::int64_t kRunStepMs = 4000;
// Consecutive runs whose game times meet within this much are one run.
inline constexpr std::int64_t kRunJoinMs = 250;

// One stretch of one segment file inside a wanted window.
struct FootagePiece {
  std::string path;
  std::int64_t file_start_ms = 0;  // from the start of the file's media
  std::int64_t file_end_ms = 0;
  std::int64_t wall_start_ms = 0;
  std::int64_t wall_dur_ms = 0;
  bool operator==(const FootagePiece&) const = default;
};

// Writes the clip file from the pieces to the path; answers the path written or a failure text.
using Cutter = std::function<std::expected<std::string, std::string>(const std::vector<media::CutPiece>&,
                                                                     const std::filesystem::path&)>;
// A file's media length in milliseconds, or none.
using DurationProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

std::vector<FootagePiece> footage_pieces(const std::vector<Segment>& segments, std::int64_t from_ms,
                                         std::int64_t to_ms, const DurationProbe& probe);
// The cutter's input for the pieces, in order.
std::vector<media::CutPiece> cut_input(const std::vector<FootagePiece>& pieces);
// The pieces of closed segments inside [from_ms, to_ms], with the files' real lengths.
std::vector<media::CutPiece> overlapping_pieces(const std::vector<Segment>& segments, std::int64_t from_ms,
                                                std::int64_t to_ms);

// The anchors' wall times strictly inside (from_ms, to_ms), in list order.
std::vector<std::int64_t> anchors_between(const std::vector<Anchor>& anchors, std::int64_t from_ms, std::int64_t to_ms);
// Which game time each stretch of the clip file shows, in file order.
std::vector<recordings::Run> time_map(const std::vector<FootagePiece>& pieces, std::int64_t offset_ms,
                          const std::vector<Anchor>& anchors);
std::optional<recordings::Shown> clip_shown(const std::vector<FootagePiece>& pieces, std::int64_t offset_ms,
                                const std::vector<Anchor>& anchors, std::optional<std::uint64_t> media_ms);

// Cuts the clip `id` of the window into "<id>.mp4" of `folder`. The caller adds the clip to the
// recording and saves it; the cutter's error comes back unchanged.
std::expected<recordings::Clip, std::string> cut_planned_clip(const GameRecording& recording, const std::string& id,
                                                  std::int64_t want_start_ms, std::int64_t want_end_ms,
                                                  const Span& span, const std::filesystem::path& folder,
                                                  const Cutter& cutter);

}  // namespace tvl::clips
