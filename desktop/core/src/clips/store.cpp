#include "clips/store.hpp"

#include <algorithm>
#include <mutex>

#include "files/confined.hpp"
#include "recordings/budget.hpp"

namespace tvl::clips {

using recordings::Clip;
using recordings::MomentTag;
using recordings::clip_picture_path;
using recordings::clip_row;

namespace {

Clip* clip_named(GameRecording& r, const std::string& id) {
  auto it = std::find_if(r.clips.begin(), r.clips.end(), [&](const Clip& c) { return c.id == id; });
  return it == r.clips.end() ? nullptr : &*it;
}

// One load-change-save of a saved record under the store lock; false when it does not load or
// the save fails.
template <class Change>
bool change_saved(const fs::path& game_dir, Change change) {
  std::lock_guard lock(recordings::recording_store_lock());
  auto r = recordings::load_recording(game_dir);
  if (!r) return false;
  change(*r);
  return recordings::save_recording(*r, game_dir).has_value();
}

// Clip files live in the data folder's `clips` folder or in the recordings tree; a path the index
// names anywhere else is never deleted.
bool clip_file_ours(const fs::path& path, const fs::path& recordings_dir) {
  return files::path_within(path, recordings_dir) || files::path_within(path, recordings_dir.parent_path() / "clips");
}

bool favoured(const Clip& c) {
  return std::any_of(c.tags.begin(), c.tags.end(), [](const MomentTag& t) { return t.kind == "trade" || t.kind == "combo"; });
}

}  // namespace

std::optional<LocatedClip> find_clip(const std::vector<SavedRecording>& saved, const std::string& id) {
  for (const auto& s : saved)
    for (const auto& c : s.recording.clips)
      if (c.id == id) return LocatedClip{s.dir, s.recording, c};
  return std::nullopt;
}

bool mark_clip_sent(const fs::path& game_dir, const std::string& platform_id, const std::string& server_id,
                    const std::string& clip_id) {
  return change_saved(game_dir, [&](GameRecording& r) {
    r.platform_id = platform_id;
    if (Clip* c = clip_named(r, clip_id)) {
      c->uploaded = true;
      c->server_id = server_id;
      if (c->deleted && c->superseded_by &&
          std::find(r.server_deletes.begin(), r.server_deletes.end(), server_id) == r.server_deletes.end())
        r.server_deletes.push_back(server_id);
    }
  });
}

bool mark_clip_stored(const fs::path& game_dir, const std::string& platform_id, const std::string& server_id,
                      const std::string& clip_id) {
  return change_saved(game_dir, [&](GameRecording& r) {
    Clip* c = clip_named(r, clip_id);
    if (!c || c->uploaded) return;
    r.platform_id = platform_id;
    c->server_id = server_id;
  });
}

bool forget_clip_stored(const fs::path& game_dir, const std::string& server_id, const std::string& clip_id) {
  return change_saved(game_dir, [&](GameRecording& r) {
    Clip* c = clip_named(r, clip_id);
    if (c && !c->uploaded && c->server_id == server_id) c->server_id.reset();
  });
}

bool settle_link_owed(const fs::path& game_dir, const std::string& clip_id) {
  return change_saved(game_dir, [&](GameRecording& r) {
    if (Clip* c = clip_named(r, clip_id)) c->link_owed = false;
  });
}

std::pair<bool, std::uint32_t> remove_expired_clips(const fs::path& game_dir, const std::set<std::string>& ids) {
  std::uint32_t removed = 0;
  bool saved = change_saved(game_dir, [&](GameRecording& r) {
    std::vector<Clip> kept;
    for (auto& c : r.clips) {
      std::error_code ec;
      bool stays = !ids.contains(c.id) || (!c.uploaded && fs::is_regular_file(c.path, ec));
      if (stays) {
        kept.push_back(std::move(c));
        continue;
      }
      const auto recordings_dir = game_dir.parent_path();
      if (clip_file_ours(c.path, recordings_dir)) fs::remove(c.path, ec);
      if (clip_file_ours(clip_picture_path(c.path), recordings_dir)) fs::remove(clip_picture_path(c.path), ec);
      ++removed;
    }
    r.clips = std::move(kept);
  });
  return {saved, removed};
}

std::expected<EditedClip, EditFailure> edit_saved_clip(const fs::path& recordings_dir, const std::string& clip_id,
                                                       bool deleted) {
  auto located = find_clip(recordings::saved_recordings(recordings_dir), clip_id);
  if (!located) return std::unexpected(EditFailure::NotFound);
  // Changed on a fresh load under the lock: an upload mark saved since the listing is kept.
  std::optional<EditedClip> edited;
  bool saved = change_saved(located->dir, [&](GameRecording& r) {
    Clip* c = clip_named(r, clip_id);
    if (!c) return;
    c->deleted = deleted;
    edited = EditedClip{c->uploaded ? c->server_id : std::nullopt};
  });
  if (!saved) return std::unexpected(EditFailure::NotSaved);
  if (!edited) return std::unexpected(EditFailure::NotFound);  // gone from the index since the listing
  return *edited;
}

std::optional<std::string> server_id_to_delete(const fs::path& recordings_dir, const std::string& clip_id) {
  auto located = find_clip(recordings::saved_recordings(recordings_dir), clip_id);
  if (!located || !located->clip.uploaded || !located->clip.deleted) return std::nullopt;
  return located->clip.server_id;
}

std::vector<std::string> update_all_recordings(const fs::path& recordings_dir) {
  std::vector<std::string> ids;
  for (const auto& s : recordings::saved_recordings(recordings_dir)) {
    if (s.recording.server_deletes.empty()) continue;
    if (auto taken = recordings::take_server_deletes(s.dir)) ids.insert(ids.end(), taken->begin(), taken->end());
  }
  return ids;
}

std::uint32_t expire_old_clips(const fs::path& recordings_dir, std::int64_t now_ms, std::uint32_t keep_days,
                               bool drop_uploaded) {
  std::int64_t limit_ms = static_cast<std::int64_t>(keep_days) * kSecondsPerDay * 1000;
  std::uint32_t total = 0;
  for (const auto& s : recordings::saved_recordings(recordings_dir)) {
    const auto& r = s.recording;
    if (r.recording || r.awaiting_moments || r.cutting) continue;
    std::set<std::string> ids;
    for (const auto& c : r.clips)
      if (recordings::clip_expired(c, now_ms, limit_ms, drop_uploaded)) ids.insert(c.id);
    if (ids.empty()) continue;
    auto [saved, removed] = remove_expired_clips(s.dir, ids);
    if (saved) total += removed;
  }
  return total;
}

std::vector<ClipListEntry> list_all_clips(const fs::path& recordings_dir) {
  std::vector<ClipListEntry> rows;
  for (const auto& s : recordings::saved_recordings(recordings_dir))
    for (const auto& c : s.recording.clips)
      rows.push_back({clip_row(c, s.recording.game_id), s.recording.ended_ms, c.uploaded && c.link_owed && !c.deleted,
                      c.deleted && c.superseded_by.has_value(), favoured(c)});
  return rows;
}

void sort_for_upload(std::vector<ClipListEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const ClipListEntry& a, const ClipListEntry& b) {
    if (a.row.game_id != b.row.game_id) return a.row.game_id > b.row.game_id;
    if (a.favoured != b.favoured) return a.favoured;
    return a.row.start_s < b.row.start_s;  // a start that is not a number compares equal
  });
}

}  // namespace tvl::clips
