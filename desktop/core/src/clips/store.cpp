/*
 * Reads and changes the clips held in the saved recordings. Lookups and listings go through the
 * facts kept for each saved folder, and a full record is loaded only where one is needed. Changes
 * to a clip load the record afresh under the store lock, edit it and save it, so marks from
 * uploads, edits and expiry do not overwrite each other. What was read before taking the lock may
 * be outdated, so the edits look the clip up again by id.
 */
#include "clips/store.hpp"

#include <algorithm>
#include <mutex>

#include "files/confined.hpp"
#include "files/file_times.hpp"
#include "recordings/budget.hpp"
#include "recordings/catalogue.hpp"

namespace tvl::clips {

using recordings::Clip;
using recordings::ClipFacts;
using recordings::RecordingFacts;
using recordings::clip_picture_path;

namespace {

// The pointer leads into the record's own list and is valid only until that list changes or moves.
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
  // The record is saved even if the callback found nothing to change, so true means saved, not
  // that the clip was there.
  change(*r);
  return recordings::save_recording(*r, game_dir).has_value();
}

// Clip files live in the data folder's `clips` folder or in the recordings tree; a path the index
// names anywhere else is never deleted.
bool clip_file_ours(const fs::path& path, const fs::path& recordings_dir) {
  return files::path_within(path, recordings_dir) || files::path_within(path, recordings_dir.parent_path() / "clips");
}

ClipListEntry list_entry(const ClipFacts& c, const RecordingFacts& r) {
  // A link is pending only for an uploaded clip that is not deleted. Retired needs both marks: a
  // clip deleted without a successor is not retired.
  return {c.row, r.ended_ms, c.row.uploaded && c.link_owed && !c.row.deleted, c.row.deleted && c.superseded,
          c.favoured};
}

// The rows of every saved recording whose facts `wanted` takes, in listing order.
template <class Wanted>
std::vector<ClipListEntry> list_clips_of(const fs::path& recordings_dir, Wanted wanted) {
  std::vector<ClipListEntry> rows;
  for (const auto& f : *recordings::saved_folders(recordings_dir)) {
    if (!wanted(*f.facts)) continue;
    for (const auto& c : f.facts->clips) rows.push_back(list_entry(c, *f.facts));
  }
  return rows;
}

// What is known of a clip's video file: from the memory of the data folder's `clips` folder when
// it lies there, else looked at now.
struct ClipFileNow {
  bool regular = false;
  std::optional<std::int64_t> written_ms;
};

ClipFileNow clip_file_now(const std::string& path, const fs::path& clips_dir, const files::Listing* clips) {
  const fs::path file(path);
  // The listing covers only files directly in the clips folder; other paths, or a call without a
  // listing, ask the disk.
  if (clips && file.parent_path() == clips_dir) {
    auto it = clips->entries.find(file.filename().string());
    // An entry that is missing, unmarked or not a regular file counts as no file at all.
    if (it == clips->entries.end() || !it->second.mark || !it->second.regular) return {};
    // Nanoseconds become milliseconds; a negative time is answered as unknown.
    return {true, it->second.mark->modified_ns < 0 ? std::nullopt
                                                   : std::optional<std::int64_t>(it->second.mark->modified_ns / 1'000'000)};
  }
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  auto written = fs::last_write_time(file, ec);
  return {true, ec ? std::nullopt : files::unix_ms(written)};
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
    // Set even when the clip is no longer in the record.
    r.platform_id = platform_id;
    if (Clip* c = clip_named(r, clip_id)) {
      c->uploaded = true;
      c->server_id = server_id;
      // The clip was replaced and deleted before this mark arrived, so the copy the site now has
      // must go too. Its id is queued once, even if the mark is repeated.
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
    // A clip already marked as uploaded keeps the server id it has. Otherwise the id is noted
    // without the uploaded mark, which only `mark_clip_sent` sets.
    if (!c || c->uploaded) return;
    r.platform_id = platform_id;
    c->server_id = server_id;
  });
}

bool forget_clip_stored(const fs::path& game_dir, const std::string& server_id, const std::string& clip_id) {
  return change_saved(game_dir, [&](GameRecording& r) {
    Clip* c = clip_named(r, clip_id);
    // Clears only the id the caller names, so a different one stored meanwhile survives, as does
    // that of an uploaded clip.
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
      // Checked again under the lock, because the ids were chosen earlier. An uploaded clip on the
      // list goes together with its file; one not uploaded goes only when its file is missing, so
      // a video with no copy on the site is kept.
      bool stays = !ids.contains(c.id) || (!c.uploaded && fs::is_regular_file(c.path, ec));
      if (stays) {
        kept.push_back(std::move(c));
        continue;
      }
      const auto recordings_dir = game_dir.parent_path();
      // A video or picture outside our folders stays on disk, but the clip still leaves the
      // record.
      if (clip_file_ours(c.path, recordings_dir)) fs::remove(c.path, ec);
      if (clip_file_ours(clip_picture_path(c.path), recordings_dir)) fs::remove(clip_picture_path(c.path), ec);
      ++removed;
    }
    r.clips = std::move(kept);
  });
  return {saved, removed};
}

std::optional<LocatedClip> locate_clip(const fs::path& recordings_dir, const std::string& id) {
  for (const auto& f : *recordings::saved_folders(recordings_dir)) {
    const auto& clips = f.facts->clips;
    // The facts rule out most folders without loading them. They can lag behind the file, so the
    // clip is looked up again in the loaded record, and the search goes on if it is gone.
    if (std::none_of(clips.begin(), clips.end(), [&](const ClipFacts& c) { return c.row.id == id; })) continue;
    auto r = recordings::load_recording(f.dir);
    if (!r) continue;
    if (auto* c = clip_named(*r, id)) {
      // Copied first, because the pointer leads into the record that is moved on the next line.
      auto clip = *c;
      return LocatedClip{f.dir, std::move(*r), std::move(clip)};
    }
  }
  return std::nullopt;
}

std::expected<EditedClip, EditFailure> edit_saved_clip(const fs::path& recordings_dir, const std::string& clip_id,
                                                       bool deleted) {
  auto located = locate_clip(recordings_dir, clip_id);
  if (!located) return std::unexpected(EditFailure::NotFound);
  // Changed on a fresh load under the lock: an upload mark saved since the listing is kept.
  std::optional<EditedClip> edited;
  bool saved = change_saved(located->dir, [&](GameRecording& r) {
    Clip* c = clip_named(r, clip_id);
    if (!c) return;
    c->deleted = deleted;
    // The server id is passed on only for an uploaded clip; one merely noted by `mark_clip_stored`
    // is left out.
    edited = EditedClip{c->uploaded ? c->server_id : std::nullopt};
  });
  // Also the answer when the record no longer loads.
  if (!saved) return std::unexpected(EditFailure::NotSaved);
  if (!edited) return std::unexpected(EditFailure::NotFound);  // gone from the index since the listing
  return *edited;
}

std::optional<std::string> server_id_to_delete(const fs::path& recordings_dir, const std::string& clip_id) {
  auto located = locate_clip(recordings_dir, clip_id);
  // Both marks are read from a fresh load, so a deletion undone in the meantime gives no id to
  // delete.
  if (!located || !located->clip.uploaded || !located->clip.deleted) return std::nullopt;
  return located->clip.server_id;
}

std::vector<std::string> update_all_recordings(const fs::path& recordings_dir) {
  std::vector<std::string> ids;
  for (const auto& f : *recordings::saved_folders(recordings_dir)) {
    // Spares the store a visit to recordings that have nothing queued.
    if (!f.facts->server_deletes) continue;
    if (auto taken = recordings::take_server_deletes(f.dir)) ids.insert(ids.end(), taken->begin(), taken->end());
  }
  return ids;
}

std::uint32_t expire_old_clips(const fs::path& recordings_dir, std::int64_t now_ms, std::uint32_t keep_days,
                               bool drop_uploaded) {
  // Widened before multiplying: 60 days are 5,184,000,000 ms, more than 32 bits hold.
  std::int64_t limit_ms = static_cast<std::int64_t>(keep_days) * kSecondsPerDay * 1000;
  const auto clips_dir = recordings_dir.parent_path() / "clips";
  // One listing serves all the recordings, so clips in that folder need no disk lookup each.
  const auto clip_files = recordings::clip_files(recordings_dir);
  std::uint32_t total = 0;
  for (const auto& f : *recordings::saved_folders(recordings_dir)) {
    // A recording in use is passed over whole and its clips wait for a later run.
    if (f.facts->in_use()) continue;
    std::set<std::string> ids;
    for (const auto& c : f.facts->clips) {
      const auto file = clip_file_now(c.row.path, clips_dir, clip_files.get());
      if (recordings::clip_file_expired(c.row.uploaded, file.regular, file.written_ms, now_ms, limit_ms, drop_uploaded))
        ids.insert(c.row.id);
    }
    if (ids.empty()) continue;
    auto [saved, removed] = remove_expired_clips(f.dir, ids);
    // Removals whose save failed are not counted, as the record on disk still lists those clips.
    if (saved) total += removed;
  }
  return total;
}

std::vector<ClipListEntry> list_all_clips(const fs::path& recordings_dir) {
  return list_clips_of(recordings_dir, [](const RecordingFacts&) { return true; });
}

std::string clip_rows_json(const fs::path& recordings_dir) {
  const auto saved = recordings::saved_folders(recordings_dir);
  // Two brackets plus a comma per recording: texts of 10 and 5 bytes reserve 2 + 11 + 6 = 19 and
  // fill 18, so the string does not grow while it is built.
  std::size_t bytes = 2;
  for (const auto& f : *saved) bytes += f.facts->rows_json.size() + 1;
  std::string out;
  out.reserve(bytes);
  out += '[';
  for (const auto& f : *saved) {
    // Without this a recording with no rows would leave a stray comma and break the JSON.
    if (f.facts->rows_json.empty()) continue;
    // More than the opening bracket means that rows were already written.
    if (out.size() > 1) out += ',';
    out += f.facts->rows_json;
  }
  out += ']';
  return out;
}

std::vector<ClipListEntry> list_clips_with_work(const fs::path& recordings_dir) {
  return list_clips_of(recordings_dir, [](const RecordingFacts& r) {
    // Chooses whole recordings: one clip with work brings in all rows of its recording, finished
    // ones too, so callers must still check each row.
    return std::any_of(r.clips.begin(), r.clips.end(), [&](const ClipFacts& c) {
      const auto e = list_entry(c, r);
      return (!e.row.uploaded && !e.retired) || e.link_pending;
    });
  });
}

void sort_for_upload(std::vector<ClipListEntry>& entries) {
  // Higher game ids come first, then favoured clips within a game, then earlier starts. A favoured
  // clip at 30 s therefore goes before a plain one at 10 s of the same game, but after every clip
  // of a game with a higher id.
  std::stable_sort(entries.begin(), entries.end(), [](const ClipListEntry& a, const ClipListEntry& b) {
    if (a.row.game_id != b.row.game_id) return a.row.game_id > b.row.game_id;
    if (a.favoured != b.favoured) return a.favoured;
    return a.row.start_s < b.row.start_s;  // a start that is not a number compares equal
  });
}

}  // namespace tvl::clips
