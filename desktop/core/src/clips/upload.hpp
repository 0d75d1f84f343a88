#pragma once
// Sending one clip to the site: register it with its timing and moments, put the video to the
// storage URL the site gives, tell the site it is complete, then mark it sent in its recording.
// Also the second registration of a sent clip whose decoded-moment tags came later.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api.hpp"
#include "clips/store.hpp"
#include "recordings/clip.hpp"
#include "recordings/index.hpp"
#include "runtime/runtime.hpp"

namespace tvl::clips {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMaxClipBytes = 83'886'080;  // 80 MiB
// Saves of the sent mark tried before the upload reports that it could not record it.
inline constexpr int kMarkSentTries = 3;

struct ClipError {
  enum class Kind { NotFound, FileMissing, TooLarge, ServerUnknown, Api, NotMarked };
  Kind kind = Kind::NotFound;
  api::ApiError api;  // Api
  bool operator==(const ClipError&) const = default;
};
std::string clip_error_display(const ClipError& e);

// (game id, platform id) of the sync jobs, in job order; an empty platform id is unknown.
using KnownPlatforms = std::vector<std::pair<std::int64_t, std::string>>;

std::optional<std::string> resolve_platform(const recordings::GameRecording& recording, const KnownPlatforms& known);
// The registration body.
api::ClipUpload clip_upload_request(const recordings::GameRecording& recording, const recordings::Clip& clip,
                                    const std::string& platform_id, std::uint64_t size, const std::string& sha256);

// Success also for a clip already uploaded. Once the video is stored, the site's clip id is kept
// (in `owed` and in the recording index) until the clip is marked sent: a lost or garbled answer
// to "complete" is followed by the completion alone, never by a second registration and upload,
// also after a restart; a site that no longer knows the id makes the next call start afresh. A
// registration whose PUT failed is kept in `owed` too: the next call puts to its URL again rather
// than registering the clip a second time.
// Fails "clip sent but not marked as sent" when the site took the clip and the record could not
// be saved; the next call then tries only the save. An empty clip file is refused as missing.
runtime::Task<std::expected<void, ClipError>> upload_clip(KnownPlatforms known, api::Api& site,
                                                          fs::path recordings_dir, std::string clip_id,
                                                          OwedMarks& owed);
runtime::Task<std::expected<void, ClipError>> relink_sent_clip(KnownPlatforms known, api::Api& site,
                                                               fs::path recordings_dir, std::string clip_id);

}  // namespace tvl::clips
