#pragma once
// What happens to a clip after it was cut: finding it across the saved recordings, marking it
// sent, settling a link owed to the site, the member's deletion mark, the site deletions the
// recordings keep, the clip list, and the removal of old clips with their files. The recordings and
// clip files are chosen by what the catalogue knows of them (recordings/catalogue.hpp); a record is
// read whole only where a clip is found or changed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "recordings/clip.hpp"
#include "recordings/store.hpp"
#include "runtime/locked.hpp"

namespace tvl::clips {

namespace fs = std::filesystem;
using recordings::GameRecording;
using recordings::SavedRecording;

inline constexpr std::int64_t kSecondsPerDay = 86'400;

struct LocatedClip {
  fs::path dir;
  GameRecording recording;
  recordings::Clip clip;
};

// One clip of the list, with the flags the upload round reads beside the row's own members.
struct ClipListEntry {
  recordings::ClipRow row;
  std::int64_t ended_ms = 0;
  bool link_pending = false;  // uploaded, owing a link, not deleted
  bool retired = false;       // deleted and superseded
  bool favoured = false;      // tagged "trade" or "combo"
};

// The first recording (newest first) holding the id, with a copy of its first clip of that id.
std::optional<LocatedClip> find_clip(const std::vector<SavedRecording>& saved, const std::string& id);
// The same over the recordings folder: only the recording found is read whole.
std::optional<LocatedClip> locate_clip(const fs::path& recordings_dir, const std::string& id);
// Under the store lock: the recording takes the platform id, the clip becomes uploaded with the
// server id. True when the record was saved.
bool mark_clip_sent(const fs::path& game_dir, const std::string& platform_id, const std::string& server_id,
                    const std::string& clip_id);
// Under the store lock: the recording takes the platform id and the clip, not yet uploaded, the
// server id its video is stored under; the site's "complete" is still owed. True when saved.
bool mark_clip_stored(const fs::path& game_dir, const std::string& platform_id, const std::string& server_id,
                      const std::string& clip_id);
// Under the store lock: drops the server id of a clip that is not uploaded, when it is still
// `server_id` (the site no longer knows that registration). True when saved.
bool forget_clip_stored(const fs::path& game_dir, const std::string& server_id, const std::string& clip_id);
// A clip whose video the site holds: its completion (`completed` false) or only its sent mark
// (`completed` true, the mark could not be saved) is owed. A registration whose video is still to
// be stored (`put_to` set) owes its storage PUT, then its completion.
struct OwedMark {
  std::string platform_id;
  std::string server_id;  // the site's clip id
  bool completed = true;
  std::string put_to{};  // the registration's storage URL, until the video is stored there
  bool operator==(const OwedMark&) const = default;
};
// The owed marks by clip id, in memory for the life of the program and shared by every sender,
// beside what the recording index keeps: a later try of such a clip does only what is owed, so it
// is never registered or uploaded twice.
using OwedMarks = runtime::Locked<std::map<std::string, OwedMark>>;
bool settle_link_owed(const fs::path& game_dir, const std::string& clip_id);
// Under the store lock: removes the listed clips (those not uploaded whose file is back stay) and
// deletes their files when they lie in the data folder's `clips` folder or the recordings tree. Answers whether the record was saved and how many went.
std::pair<bool, std::uint32_t> remove_expired_clips(const fs::path& game_dir, const std::set<std::string>& ids);

struct EditedClip {
  std::optional<std::string> server_id;  // when the clip is uploaded and has one
};
enum class EditFailure {
  NotFound,  // no saved recording holds the clip
  NotSaved,  // its recording index could not be written: the mark is not kept
};
// Sets the member's deletion mark in the first recording (newest first) holding the clip.
std::expected<EditedClip, EditFailure> edit_saved_clip(const fs::path& recordings_dir, const std::string& clip_id,
                                                       bool deleted);
// The server id of an uploaded clip the member deleted; none otherwise.
std::optional<std::string> server_id_to_delete(const fs::path& recordings_dir, const std::string& clip_id);
// Empties every recording's `serverDeletes` and answers the ids.
std::vector<std::string> update_all_recordings(const fs::path& recordings_dir);
// Removes clips `clip_expired` selects from recordings not being recorded, awaited or cut.
std::uint32_t expire_old_clips(const fs::path& recordings_dir, std::int64_t now_ms, std::uint32_t keep_days,
                               bool drop_uploaded);
std::vector<ClipListEntry> list_all_clips(const fs::path& recordings_dir);
// Every row of `list_all_clips` as the clip list answers it: a JSON array of the rows' ten members.
std::string clip_rows_json(const fs::path& recordings_dir);
// The rows of the recordings that still hold a clip to send (not uploaded, not retired) or to tag
// (a link pending): every row the upload round can act on, with the other rows of their games.
std::vector<ClipListEntry> list_clips_with_work(const fs::path& recordings_dir);
// The order the upload round sends clips in: newest game first, favoured first within a game,
// then by start.
void sort_for_upload(std::vector<ClipListEntry>& entries);

}  // namespace tvl::clips
