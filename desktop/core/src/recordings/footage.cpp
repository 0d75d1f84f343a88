#include "recordings/footage.hpp"

#include <algorithm>
#include <tuple>
#include <mutex>
#include <system_error>

#include "files/atomic.hpp"
#include "files/file_times.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "media/duration.hpp"
#include "media/segment_close.hpp"
#include "media/segment_layout.hpp"
#include "recordings/index_room.hpp"
#include "recordings/marks.hpp"
#include "recordings/store.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace tvl::recordings {

namespace {


// The entries of a folder that can be read, in listing order; none when it cannot be listed.
std::optional<std::vector<fs::directory_entry>> listing(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<fs::directory_entry> out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  return out;
}

// The labels a file carries, when they can be times of an index.
std::optional<media::SegmentLabels> usable_labels(const media::SegmentLayout& layout) {
  const auto& l = layout.labels;
  if (!l || !index_time_in_range(l->start_ms) || !index_time_in_range(l->end_ms) || l->start_ms > l->end_ms) return std::nullopt;
  return l;
}

// A regular file written before the files carried labels: it ends at its last write and is as
// long as its media.
std::optional<Segment> unlabelled_segment(const fs::path& file, std::int64_t segment_ms) {
  std::error_code ec;
  auto written = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  auto end = files::unix_ms(written);
  if (!end) return std::nullopt;
  std::optional<std::int64_t> media;
  if (auto d = media::mp4_duration_ms(file); d && *d <= static_cast<std::uint64_t>(kMaxIndexTimeMs))
    media = static_cast<std::int64_t>(*d);
  return segment_from_times(file, media, *end, segment_ms);
}

// Where a whole segment file lies on the recording's timeline: by its labels; a regular one
// without them by the rule of the files from before.
std::optional<Segment> found_segment(const fs::path& file, std::int64_t segment_ms) {
  auto layout = media::segment_layout(file);
  if (!layout || !layout->whole || !layout->moov || (!layout->mdat && !layout->fragments)) return std::nullopt;
  if (auto labels = usable_labels(*layout)) return Segment{file.string(), labels->start_ms, labels->end_ms};
  if (layout->fragments) return std::nullopt;
  return unlabelled_segment(file, segment_ms);
}

void by_start(std::vector<Segment>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Segment& a, const Segment& b) { return a.start_ms < b.start_ms; });
}

}  // namespace

bool same_file_name(const fs::path& a, const fs::path& b) { return a.filename() == b.filename(); }

std::optional<std::uint32_t> segment_index(const fs::path& path) {
  const auto name = path.filename().string();
  if (!text::is_valid_utf8(name)) return std::nullopt;
  if (name.size() < 8 || !name.starts_with("seg-") || !name.ends_with(".mp4")) return std::nullopt;
  return text::unsigned_decimal32(std::string_view(name).substr(4, name.size() - 8));
}

std::uint32_t next_segment_index(const fs::path& dir) {
  std::uint32_t top = 0;
  if (auto entries = listing(dir))
    for (const auto& e : *entries)
      if (auto n = segment_index(e.path())) top = std::max(top, *n);
  return top;
}

bool mp4_complete(const fs::path& file) {
  auto layout = media::segment_layout(file);
  return layout && layout->whole && layout->moov && layout->mdat && !layout->fragments;
}

// A file's media length is believed up to this many segment lengths.
constexpr std::int64_t kPlausibleSegments = 4;

Segment segment_from_times(fs::path path, std::optional<std::int64_t> media_ms, std::int64_t written_ms,
                           std::int64_t segment_ms) {
  const bool plausible = media_ms && *media_ms > 0 && *media_ms <= kPlausibleSegments * segment_ms;
  return {path.string(), written_ms - (plausible ? *media_ms : segment_ms), written_ms};
}

namespace {

// The index's segments whose files are still there.
std::vector<Segment> listed_on_disk(const std::optional<GameRecording>& saved) {
  std::vector<Segment> kept;
  if (saved)
    for (const auto& s : saved->segments) {
      std::error_code ec;
      if (fs::is_regular_file(s.path, ec)) kept.push_back(s);
    }
  return kept;
}

// Closes a segment file left fragmented (by a crash, or a close with no room for its regular
// copy); the labels of what it holds, none when it was no such file or holds nothing (removed).
std::optional<media::SegmentLabels> close_if_fragmented(const fs::path& file) {
  auto layout = media::segment_layout(file);
  if (!layout || !layout->fragments) return std::nullopt;
  auto closed = media::close_segment_file(file);
  if (!closed) {
    log::warn(log::kCaptureTarget, "open segment not kept", {{"file", file.filename().string()}, {"error", closed.error()}});
    return std::nullopt;
  }
  if (closed->kept_fragmented)
    log::warn(log::kCaptureTarget, "open segment kept fragmented",
              {{"file", file.filename().string()}, {"error", *closed->kept_fragmented}});
  return closed->labels;
}

// `listed`, then the whole unlisted segment files of the folder, by start. With `close`, every
// segment file left fragmented is closed first and a listed one takes the labels of what it holds.
std::vector<Segment> gather_footage(const fs::path& dir, std::vector<Segment> listed, std::int64_t segment_ms,
                                    bool close) {
  auto entries = listing(dir);
  if (!entries) return listed;
  std::vector<Segment> added;
  for (const auto& e : *entries) {
    if (!segment_index(e.path())) continue;
    const auto file = dir / e.path().filename();
    const auto closed = close ? close_if_fragmented(file) : std::nullopt;
    auto it = std::find_if(listed.begin(), listed.end(), [&](const Segment& s) { return same_file_name(s.path, file); });
    if (it != listed.end()) {
      if (closed) std::tie(it->start_ms, it->end_ms) = std::pair{closed->start_ms, closed->end_ms};
      continue;
    }
    if (auto s = found_segment(file, segment_ms)) added.push_back(std::move(*s));
  }
  by_start(added);
  listed.insert(listed.end(), added.begin(), added.end());
  by_start(listed);
  return listed;
}

// Removes what a close cut short by a crash left beside the segments.
void drop_close_leftovers(const std::vector<fs::directory_entry>& entries) {
  for (const auto& e : entries) {
    std::error_code ec;
    if (media::is_close_leftover(e.path()) && e.is_regular_file(ec)) fs::remove(e.path(), ec);
  }
}

}  // namespace

std::vector<Segment> footage_on_disk(const fs::path& dir, std::int64_t segment_ms) {
  return gather_footage(dir, listed_on_disk(load_recording(dir)), segment_ms, false);
}

std::vector<Segment> closed_footage(const fs::path& dir, std::vector<Segment> listed, std::int64_t segment_ms) {
  if (auto entries = listing(dir)) drop_close_leftovers(*entries);
  return gather_footage(dir, std::move(listed), segment_ms, true);
}

std::optional<GameRecording> recover_folder(const fs::path& dir, std::int64_t segment_ms, std::int64_t now_ms,
                                            std::optional<std::string_view> damaged) {
  auto saved = damaged ? std::nullopt : load_recording(dir);
  if (saved && !saved->recording) return std::nullopt;
  std::int64_t game_id = 0;
  if (saved && saved->game_id >= 1) {
    game_id = saved->game_id;
  } else {
    auto n = text::signed_decimal64(dir.filename().string());
    if (!n) return std::nullopt;
    game_id = *n;
  }
  auto footage = closed_footage(dir, listed_on_disk(saved), segment_ms);
  if (auto entries = listing(dir))
    for (const auto& e : *entries) {
      if (!segment_index(e.path())) continue;
      const bool kept = std::any_of(footage.begin(), footage.end(),
                                    [&](const Segment& s) { return same_file_name(s.path, e.path()); });
      std::error_code ec;
      if (!kept) fs::remove(e.path(), ec);
    }
  // The room a crashed recording kept for its index is given back to the disk.
  (void)give_back_index_room(dir);
  if (footage.empty() && !saved && !damaged) return std::nullopt;
  GameRecording r = saved ? std::move(*saved) : new_recording(game_id);
  if (damaged) {
    const auto clips_dir = clips_folder_of(dir);
    r.clips = clips_on_disk(clips_dir, game_id);
    take_back_marks(r, *damaged, clips_dir);
  }
  r.segments = std::move(footage);
  r.game_id = game_id;
  r.ended_ms = now_ms;
  r.recording = false;
  r.cutting = false;
  r.awaiting_moments = true;
  return r;
}

std::vector<Clip> clips_on_disk(const fs::path& clips_dir, std::int64_t game_id) {
  std::vector<Clip> out;
  auto entries = listing(clips_dir);
  if (!entries) return out;
  const auto prefix = std::to_string(game_id) + "-";
  for (const auto& e : *entries) {
    const auto file = clips_dir / e.path().filename();
    if (file.extension() != ".mp4") continue;
    const auto id = file.stem().string();
    if (!id.starts_with(prefix) || !is_file_safe_clip_id(id)) continue;
    auto tenths = text::signed_decimal64(std::string_view(id).substr(prefix.size()));
    std::error_code ec;
    if (!tenths || *tenths < 0 || span_clip_id(game_id, static_cast<double>(*tenths) / 10) != id ||
        !fs::is_regular_file(fs::symlink_status(file, ec)))
      continue;
    Clip c;
    c.id = id;
    c.path = file.string();
    c.start_s = static_cast<double>(*tenths) / 10;
    c.end_s = c.start_s;
    if (auto d = media::mp4_duration_ms(file)) c.end_s += static_cast<double>(*d) / 1000;
    c.size = fs::file_size(file, ec);
    if (ec) c.size = 0;
    out.push_back(std::move(c));
  }
  std::sort(out.begin(), out.end(), [](const Clip& a, const Clip& b) { return a.start_s < b.start_s; });
  return out;
}

namespace {

void tell_unreadable(std::int64_t game_id, const std::string& cause, const std::string& kept) {
  log::warn(log::kCaptureTarget, "recording index unreadable", {{"game_id", game_id}, {"cause", cause}, {"kept", kept}});
}

// Under the store lock: an index left in place is told at the first pass that finds it only.
void tell_left_in_place(const fs::path& dir, std::int64_t game_id, const std::string& cause, const std::string& why) {
  static std::vector<fs::path> told;
  if (std::find(told.begin(), told.end(), dir) != told.end()) return;
  told.push_back(dir);
  tell_unreadable(game_id, cause, "no: " + why);
}

// The open segments of a folder whose recording was interrupted are closed before the store lock
// is taken, as that copies footage; the rebuild under the lock then finds them closed.
void close_before_rebuild(const fs::path& dir, std::int64_t segment_ms) {
  auto saved = load_recording(dir);
  if (saved ? !saved->recording : !text::signed_decimal64(dir.filename().string())) return;
  (void)closed_footage(dir, listed_on_disk(saved), segment_ms);
}

}  // namespace

std::vector<Recovered> recover_recordings(const fs::path& recordings_dir, const std::vector<std::int64_t>& skip_games,
                                          std::int64_t segment_ms, std::int64_t now_ms) {
  std::vector<Recovered> out;
  auto entries = listing(recordings_dir);
  if (!entries) return out;
  for (const auto& e : *entries) {
    std::error_code ec;
    if (!e.is_directory(ec) || ec) continue;
    const auto dir = recordings_dir / e.path().filename();
    if (std::any_of(skip_games.begin(), skip_games.end(),
                    [&](std::int64_t game) { return dir.filename().string() == std::to_string(game); }))
      continue;
    close_before_rebuild(dir, segment_ms);
    // Held from load to save, so no locked writer's change falls between them.
    std::lock_guard lock(recording_store_lock());
    auto index = read_index(dir);
    Recovered done;
    if (!index) {
      const auto game_id = text::signed_decimal64(dir.filename().string()).value_or(0);
      // Only bytes that were read and are no index are set aside; a file that could not be read
      // (its rights, the medium) is left where it is.
      if (!index.error().damaged || game_id < 1) {
        tell_left_in_place(dir, game_id, index.error().cause, "left in place");
        continue;
      }
      auto kept = files::keep_aside_dated(dir / kIndexFile, now_ms);
      if (!kept) {
        tell_left_in_place(dir, game_id, index.error().cause, files::io_kind_name(kept.error()));
        continue;
      }
      tell_unreadable(game_id, index.error().cause, kept->string());
      done.damage = index.error().cause;
      done.kept_aside = *kept;
    }
    auto r = index ? recover_folder(dir, segment_ms, now_ms)
                   : recover_folder(dir, segment_ms, now_ms, std::string_view(index.error().text));
    if (!r) continue;
    done.game_id = r->game_id;
    done.segments = r->segments.size();
    if (save_recording_or_log(*r, dir, "recording rebuilt from its files")) out.push_back(std::move(done));
  }
  return out;
}

FolderUsage folder_usage(const fs::path& dir) {
  FolderUsage u;
  auto entries = listing(dir);
  if (!entries) return u;
  for (const auto& e : *entries) {
    std::error_code ec;
    if (e.is_regular_file(ec)) {
      auto size = e.file_size(ec);
      if (!ec) u.bytes += size;
    }
    ec.clear();
    auto t = e.last_write_time(ec);
    if (ec) continue;
    u.newest_ms = std::max(u.newest_ms, files::unix_ms(t).value_or(0));
  }
  return u;
}

bool path_inside(const fs::path& file, const fs::path& root) {
  std::error_code ec;
  auto f = fs::weakly_canonical(fs::absolute(file, ec), ec);
  if (ec) return false;
  auto r = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec || r.empty()) return false;
  auto [ri, fi] = std::mismatch(r.begin(), r.end(), f.begin(), f.end());
  // A trailing separator of the root shows as an empty last element.
  if (ri != r.end() && !(std::next(ri) == r.end() && ri->empty())) return false;
  return fi != f.end();
}

std::size_t drop_foreign_segments(const fs::path& game_dir, const fs::path& root) {
  std::lock_guard lock(recording_store_lock());
  auto recording = load_recording(game_dir);
  if (!recording) return 0;
  auto dropped = std::erase_if(recording->segments, [&](const Segment& s) { return !path_inside(s.path, root); });
  if (dropped > 0) (void)save_recording_or_log(*recording, game_dir, "footage outside the recordings folder dropped");
  return dropped;
}

}  // namespace tvl::recordings
