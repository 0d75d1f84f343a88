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

std::optional<GameRecording> parse_recording(std::string_view text) {
  auto r = json::decode_text<GameRecording>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace tvl::recordings
