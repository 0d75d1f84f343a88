#include "recordings/footage.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <system_error>

#include "files/atomic.hpp"
#include "files/file_times.hpp"
#include "log/log.hpp"
#include "media/duration.hpp"
#include "recordings/store.hpp"
#include "text/decimal.hpp"
#include "text/utf8.hpp"

namespace tvl::recordings {

namespace {

constexpr std::string_view kFootageLogTarget = "tvl_desktop::capture";

std::uint64_t read_be(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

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

std::optional<Segment> found_segment(const fs::path& file, std::int64_t segment_ms) {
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
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return false;
  std::uint64_t at = 0;
  bool moov = false;
  while (size - at >= 8) {
    std::array<unsigned char, 16> head{};
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(head.data()), 8)) return false;
    std::uint64_t box = read_be(head.data(), 4);
    if (box == 1) {
      if (size - at < 16 || !in.read(reinterpret_cast<char*>(head.data() + 8), 8)) return false;
      box = read_be(head.data() + 8, 8);
    } else if (box == 0) {
      box = size - at;
    }
    if (box < 8) return false;
    if (std::string_view(reinterpret_cast<const char*>(head.data() + 4), 4) == "moov") moov = true;
    if (box > size - at) return false;
    at += box;
  }
  return moov && at == size;
}

Segment segment_from_times(fs::path path, std::optional<std::int64_t> media_ms, std::int64_t written_ms,
                           std::int64_t segment_ms) {
  const bool plausible = media_ms && *media_ms > 0 && *media_ms <= 4 * segment_ms;
  return {path.string(), written_ms - (plausible ? *media_ms : segment_ms), written_ms};
}

std::vector<Segment> footage_on_disk(const fs::path& dir, std::int64_t segment_ms) {
  std::vector<Segment> kept;
  if (auto saved = load_recording(dir))
    for (const auto& s : saved->segments) {
      std::error_code ec;
      if (fs::is_regular_file(s.path, ec)) kept.push_back(s);
    }
  auto entries = listing(dir);
  if (!entries) return kept;
  std::vector<Segment> added;
  for (const auto& e : *entries) {
    if (!segment_index(e.path())) continue;
    const bool listed = std::any_of(kept.begin(), kept.end(),
                                    [&](const Segment& s) { return same_file_name(s.path, e.path()); });
    if (listed || !mp4_complete(e.path())) continue;
    if (auto s = found_segment(dir / e.path().filename(), segment_ms)) added.push_back(std::move(*s));
  }
  by_start(added);
  kept.insert(kept.end(), added.begin(), added.end());
  by_start(kept);
  return kept;
}

std::optional<GameRecording> recover_folder(const fs::path& dir, std::int64_t segment_ms, std::int64_t now_ms,
                                            bool damaged) {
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
  auto footage = footage_on_disk(dir, segment_ms);
  if (auto entries = listing(dir))
    for (const auto& e : *entries) {
      if (!segment_index(e.path())) continue;
      const bool kept = std::any_of(footage.begin(), footage.end(),
                                    [&](const Segment& s) { return same_file_name(s.path, e.path()); });
      std::error_code ec;
      if (!kept) fs::remove(e.path(), ec);
    }
  if (footage.empty() && !saved && !damaged) return std::nullopt;
  GameRecording r = saved ? std::move(*saved) : new_recording(game_id);
  if (damaged) r.clips = clips_on_disk(dir.parent_path().parent_path() / "clips", game_id);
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
  log::warn(kFootageLogTarget, "recording index unreadable", {{"game_id", game_id}, {"cause", cause}, {"kept", kept}});
}

// Under the store lock: an index left in place is told at the first pass that finds it only.
void tell_left_in_place(const fs::path& dir, std::int64_t game_id, const std::string& cause, const std::string& why) {
  static std::vector<fs::path> told;
  if (std::find(told.begin(), told.end(), dir) != told.end()) return;
  told.push_back(dir);
  tell_unreadable(game_id, cause, "no: " + why);
}

}  // namespace

std::vector<Recovered> recover_recordings(const fs::path& recordings_dir, std::optional<std::int64_t> skip_game,
                                          std::int64_t segment_ms, std::int64_t now_ms) {
  std::vector<Recovered> out;
  auto entries = listing(recordings_dir);
  if (!entries) return out;
  for (const auto& e : *entries) {
    std::error_code ec;
    if (!e.is_directory(ec) || ec) continue;
    const auto dir = recordings_dir / e.path().filename();
    if (skip_game && dir.filename().string() == std::to_string(*skip_game)) continue;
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
    auto r = recover_folder(dir, segment_ms, now_ms, !index);
    if (!r) continue;
    done.game_id = r->game_id;
    done.segments = r->segments.size();
    if (save_recording(*r, dir)) out.push_back(std::move(done));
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
