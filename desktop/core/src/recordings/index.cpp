#include "recordings/index.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace tvl::recordings {

GameRecording new_recording(std::int64_t game_id) {
  GameRecording r;
  r.game_id = game_id;
  return r;
}

namespace {

// The writer replaces invalid UTF-8, so a path that is not text is written as its file name,
// which the reader finds again in its folder; a file name that is not text must refuse instead.
bool written_as_text(std::string& path) {
  if (text::is_valid_utf8(path)) return true;
  auto name = std::filesystem::path(path).filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) return false;
  path = std::move(name);
  return true;
}

bool paths_as_text(GameRecording& r) {
  for (auto* list : {&r.segments, &r.cut_from})
    for (auto& s : *list)
      if (!written_as_text(s.path)) return false;
  for (auto& c : r.clips)
    if (!written_as_text(c.path)) return false;
  return true;
}

// A path written as a bare file name, in `folder`.
void place_file_name(std::string& path, const std::filesystem::path& folder) {
  const std::filesystem::path p(path);
  if (!p.empty() && !p.has_parent_path() && p.is_relative()) path = (folder / p).string();
}

bool all_paths_text(const GameRecording& r) {
  auto text = [](const auto& list) {
    return std::all_of(list.begin(), list.end(), [](const auto& e) { return text::is_valid_utf8(e.path); });
  };
  return text(r.segments) && text(r.cut_from) && text(r.clips);
}

}  // namespace

std::expected<std::string, StoreError> recording_text(const GameRecording& recording) {
  if (all_paths_text(recording)) return json::write_pretty(json::encode(recording));
  GameRecording written = recording;
  if (!paths_as_text(written)) return std::unexpected(StoreError{StoreError::Kind::InvalidPath, {}});
  return json::write_pretty(json::encode(written));
}

void place_file_names(GameRecording& recording, const std::filesystem::path& game_dir) {
  for (auto* list : {&recording.segments, &recording.cut_from})
    for (auto& s : *list) place_file_name(s.path, game_dir);
  for (auto& c : recording.clips) place_file_name(c.path, clips_folder_of(game_dir));
}

std::filesystem::path clips_folder_of(const std::filesystem::path& game_dir) {
  return game_dir.parent_path().parent_path() / "clips";
}

namespace {

// The first wall-clock time of the record beyond the range, by the member that holds it.
std::optional<std::string_view> time_out_of_range(const GameRecording& r) {
  for (const auto& s : r.segments)
    if (!index_time_in_range(s.start_ms) || !index_time_in_range(s.end_ms)) return "segments";
  for (const auto& s : r.cut_from)
    if (!index_time_in_range(s.start_ms) || !index_time_in_range(s.end_ms)) return "cutFrom";
  for (const auto& h : r.holes)
    if (!index_time_in_range(h.start_ms) || !index_time_in_range(h.end_ms)) return "holes";
  for (const auto& a : r.clock_anchors)
    if (!index_time_in_range(a.wall_ms) || !index_time_in_range(a.offset_ms)) return "clockAnchors";
  if (!index_time_in_range(r.clock.offset_ms)) return "clock";
  if (!index_time_in_range(r.ended_ms)) return "endedMs";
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
