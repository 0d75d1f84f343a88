#pragma once
// The clip commands of the main window: the site's clip list with the deletions still waiting
// hidden, sending one clip at once, the clips cut on this PC (list, play, show, picture), and the
// undoable deletion of a clip on the site or on this PC.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/query.hpp"
#include "clips/peers.hpp"
#include "shell/shell.hpp"

namespace tvl::clips {

using shell::Answer;
using shell::OrderedAnswer;

// A site deletion waits this long in the queue, past the page's 5 s undo.
inline constexpr std::int64_t kClipDeleteDueS = 6;
// Width of a clip picture made from its video (216 high).
inline constexpr std::uint32_t kClipPictureWidth = 384;

inline constexpr const char* kClipNotFound = "clip not found";
inline constexpr const char* kBadClipId = "bad clip id";
// The clip's index could not be written: the change is not kept.
inline constexpr const char* kClipChangeNotSaved = "clip change not saved";
// clip-deletes.json could not be written: the queue stays as it was.
inline constexpr const char* kClipDeletionNotSaved = "clip deletion not saved";
// A clip path that is not an .mp4 file inside the data folder never reaches the opener.
inline constexpr const char* kClipFileRefused = "clip file is not a clip video of this program";

// The clip's video as the opener may take it: an absolute ".mp4" path inside the data folder
// (symbolic links resolved); none otherwise.
std::optional<std::filesystem::path> clip_video_inside(const std::filesystem::path& data_dir,
                                                       const std::string& path);

runtime::Task<Answer> cloud_clips(ClipPeers peers, api::CloudQuery query);
runtime::Task<Answer> send_clip(shell::Shell& shell, ClipPeers peers, std::string id);

// The local clips, members in their order, written as JSON text.
runtime::Task<shell::TextAnswer> list_clips(ClipPeers peers);
runtime::Task<Answer> play_clip(shell::Shell& shell, ClipPeers peers, std::string id);
runtime::Task<Answer> show_clip(shell::Shell& shell, ClipPeers peers, std::string id);
// "data:image/jpeg;base64," and the clip's picture; made from the video when no picture is kept.
runtime::Task<Answer> clip_thumb(ClipPeers peers, std::string id);

runtime::Task<Answer> delete_clip(shell::Shell& shell, ClipPeers peers, std::string id, bool local);
// True when the deletion was taken back; an error text only when a file could not be written.
runtime::Task<Answer> restore_clip(shell::Shell& shell, ClipPeers peers, std::string id, bool local);

}  // namespace tvl::clips
