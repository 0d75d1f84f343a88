#include "recordings/index.hpp"

#include "text/utf8.hpp"

namespace tvl::recordings {

GameRecording new_recording(std::int64_t game_id) {
  GameRecording r;
  r.game_id = game_id;
  return r;
}

namespace {

// The writer replaces invalid UTF-8; a file path must refuse instead.
bool paths_are_text(const GameRecording& r) {
  for (const auto* list : {&r.segments, &r.cut_from})
    for (const auto& s : *list)
      if (!text::is_valid_utf8(s.path)) return false;
  for (const auto& c : r.clips)
    if (!text::is_valid_utf8(c.path)) return false;
  return true;
}

}  // namespace

std::expected<std::string, StoreError> recording_text(const GameRecording& recording) {
  if (!paths_are_text(recording)) return std::unexpected(StoreError{StoreError::Kind::InvalidPath, {}});
  return json::write_pretty(json::encode(recording));
}

namespace {

bool in_range(std::int64_t ms) { return ms >= -kMaxIndexTimeMs && ms <= kMaxIndexTimeMs; }

// The first wall-clock time of the record beyond the range, by the member that holds it.
std::optional<std::string_view> time_out_of_range(const GameRecording& r) {
  for (const auto& s : r.segments)
    if (!in_range(s.start_ms) || !in_range(s.end_ms)) return "segments";
  for (const auto& s : r.cut_from)
    if (!in_range(s.start_ms) || !in_range(s.end_ms)) return "cutFrom";
  for (const auto& h : r.holes)
    if (!in_range(h.start_ms) || !in_range(h.end_ms)) return "holes";
  for (const auto& a : r.clock_anchors)
    if (!in_range(a.wall_ms) || !in_range(a.offset_ms)) return "clockAnchors";
  if (!in_range(r.clock.offset_ms)) return "clock";
  if (!in_range(r.ended_ms)) return "endedMs";
  return std::nullopt;
}

}  // namespace

std::expected<GameRecording, std::string> read_recording(std::string_view text) {
  auto r = json::decode_text<GameRecording>(text);
  if (!r) return std::unexpected(r.error().message);
  if (auto member = time_out_of_range(*r)) return std::unexpected("at " + std::string(*member) + ": time out of range");
  return std::move(*r);
}

std::optional<GameRecording> parse_recording(std::string_view text) {
  auto r = read_recording(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace tvl::recordings
