#pragma once
// Which saved recording the recording upload task and the post-game task take up next.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "recordings/store.hpp"

namespace tvl::tasks {

// A recording that failed this many uploads is not tried again in this run.
inline constexpr std::uint32_t kMaxRecordingUploadFailures = 5;

// The first recording, in the order given, whose retry time (Unix seconds) has come and that has
// failed fewer than the limit.
std::optional<recordings::SavedRecording> next_recording_to_upload(
    const std::vector<recordings::SavedRecording>& saved, const std::map<std::int64_t, std::int64_t>& retry_at,
    std::int64_t now, const std::map<std::int64_t, std::uint32_t>& failures);

// The first recording, in the order given, with moments still to cut.
std::optional<recordings::SavedRecording> next_recording_to_cut(std::vector<recordings::SavedRecording> saved);

}  // namespace tvl::tasks
