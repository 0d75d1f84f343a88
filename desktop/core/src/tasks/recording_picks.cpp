/*
 * Picks the next saved recording to work on by taking the first that qualifies, so the caller's
 * order decides the priority.
 */
#include "tasks/recording_picks.hpp"

#include "clips/plans.hpp"

namespace tvl::tasks {

std::optional<recordings::SavedRecording> next_recording_to_upload(
    const std::vector<recordings::SavedRecording>& saved, const std::map<std::int64_t, std::int64_t>& retry_at,
    std::int64_t now, const std::map<std::int64_t, std::uint32_t>& failures) {
  for (const auto& entry : saved) {
    auto id = entry.recording.game_id;
    // A game without an entry may go at once, and one whose time equals now is due: with 100
    // stored, 99 skips it and 100 does not.
    if (auto at = retry_at.find(id); at != retry_at.end() && now < at->second) continue;
    if (auto n = failures.find(id); n != failures.end() && n->second >= kMaxRecordingUploadFailures) continue;
    return entry;
  }
  return std::nullopt;
}

std::optional<recordings::SavedRecording> next_recording_to_cut(std::vector<recordings::SavedRecording> saved) {
  for (auto& entry : saved)
    if (clips::uncut_moment_count(entry.recording) != 0) return std::move(entry);
  return std::nullopt;
}

}  // namespace tvl::tasks
