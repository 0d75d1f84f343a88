#include "recordings/budget.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "files/confined.hpp"
#include "files/file_times.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/catalogue.hpp"
#include "recordings/footage.hpp"
#include "recordings/store.hpp"

namespace tvl::recordings {

namespace {

constexpr std::uint32_t kMinBudgetGb = 2;
constexpr std::uint32_t kMaxBudgetGb = 20;
constexpr std::uint64_t kGiB = 1ull << 30;

bool is_segment_file(const fs::path& p) {
  const auto name = p.filename().string();
  const auto dot = name.rfind('.');
  return name.starts_with("seg-") && dot != std::string::npos && name.substr(dot + 1) == "mp4";
}

std::size_t delete_segment_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::vector<fs::path> doomed;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_segment_file(it->path())) doomed.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const auto& p : doomed) removed += fs::remove(p, ec) ? 1 : 0;
  return removed;
}

// Another task works on it: the live-game recorder, the post-game wait for moments, a cutting pass.
bool in_use(const GameRecording& r) { return r.recording || r.awaiting_moments || r.cutting; }

// A folder's own entries, from what the catalogue learnt of them: the bytes of its files and its
// newest last write.
FolderUsage usage_of(const files::Listing* entries) {
  FolderUsage u;
  if (!entries) return u;
  for (const auto& [name, e] : entries->entries) {
    if (!e.mark) continue;
    if (e.regular) u.bytes += e.mark->size;
    if (e.mark->modified_ns >= 0) u.newest_ms = std::max(u.newest_ms, e.mark->modified_ns / 1'000'000);
  }
  return u;
}

// The folders the budget may trim, from the catalogue: every folder not in use, with its usage.
std::vector<BudgetCandidate> budget_candidates(const fs::path& recordings_dir) {
  std::vector<BudgetCandidate> candidates;
  for (const auto& f : *game_folders(recordings_dir)) {
    const auto* r = f.facts.get();
    if (r && r->in_use()) continue;
    const auto usage = usage_of(f.entries.get());
    // A folder without an index has only its files' times to go by.
    std::int64_t sort_ms = r ? budget_time(*r) : usage.newest_ms;
    if (r && r->footage_confirmed) sort_ms -= kConfirmedHeadStartMs;
    candidates.push_back({f.dir, usage.bytes, sort_ms, !r || r->segments > 0, f.index == IndexState::Unreadable});
  }
  return candidates;
}

}  // namespace

std::uint64_t budget_bytes(std::uint32_t budget_gb) {
  return static_cast<std::uint64_t>(std::clamp(budget_gb, kMinBudgetGb, kMaxBudgetGb)) * kGiB;
}

std::vector<BudgetCandidate> folders_to_trim(std::vector<BudgetCandidate> candidates, std::uint64_t budget,
                                             std::size_t keep) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const BudgetCandidate& a, const BudgetCandidate& b) { return a.sort_ms > b.sort_ms; });
  std::uint64_t total = 0;
  for (const auto& c : candidates) total += c.bytes;
  // The kept places go to the newest folders that still have footage to lose.
  std::vector<bool> kept(candidates.size(), false);
  for (std::size_t i = 0, held = 0; i < candidates.size() && held < keep; ++i) {
    if (!candidates[i].footage) continue;
    kept[i] = true;
    ++held;
  }
  std::vector<BudgetCandidate> out;
  for (std::size_t i = candidates.size(); i-- > 0 && total > budget;) {
    if (kept[i] || candidates[i].unread) continue;
    total -= candidates[i].bytes;
    out.push_back(std::move(candidates[i]));
  }
  return out;
}

std::int64_t budget_time(const RecordingFacts& r) { return r.ended_ms >= 1 ? r.ended_ms : r.first_start_ms; }

std::uint64_t recordings_usage(const fs::path& recordings_dir) {
  std::uint64_t total = 0;
  for (const auto& f : *game_folders(recordings_dir)) total += usage_of(f.entries.get()).bytes;
  return total;
}

std::vector<fs::path> trim_for_budget(const fs::path& recordings_dir, std::uint64_t budget,
                                      std::size_t* segments_deleted) {
  auto candidates = budget_candidates(recordings_dir);
  std::vector<fs::path> out;
  for (auto& victim : folders_to_trim(std::move(candidates), budget, 1)) {
    // Held from load to save: the marks of the upload and the clip rounds are never lost.
    std::lock_guard lock(recording_store_lock());
    auto index = read_index(victim.dir);
    if (!index) continue;  // became unreadable since the listing
    auto& r = *index;
    // A folder that started recording, awaiting moments or being cut since the listing stays
    // untouched: a cutting pass reads these segments.
    if (r && in_use(*r)) continue;
    const auto removed = delete_segment_files(victim.dir);
    if (segments_deleted) *segments_deleted += removed;
    out.push_back(victim.dir);
    if (!r || r->segments.empty()) continue;
    if (!r->footage_confirmed)
      log::warn(log::kCaptureTarget, "footage deleted for the disk budget before the server held it",
                {{"game_id", r->game_id}, {"segments", r->segments.size()}});
    r->segments.clear();
    (void)save_recording_or_log(*r, victim.dir, "footage trimmed for the disk budget");
  }
  return out;
}

std::vector<std::size_t> segments_to_trim(const std::vector<Segment>& segments, std::int64_t now_ms,
                                          std::int64_t min_age_ms, const std::vector<std::int64_t>& moments_ms,
                                          std::int64_t before_ms, std::int64_t after_ms) {
  // Wide arithmetic: no time near the 64-bit limits can wrap the windows.
  using Wide = __int128;
  const Wide cutoff = Wide(now_ms) - min_age_ms;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    if (Wide(s.end_ms) >= cutoff) continue;
    const bool clear = std::all_of(moments_ms.begin(), moments_ms.end(), [&](std::int64_t m) {
      return Wide(s.end_ms) < Wide(m) - before_ms || Wide(s.start_ms) > Wide(m) + after_ms;
    });
    if (clear) out.push_back(i);
  }
  return out;
}

std::size_t drop_footage(GameRecording& recording, const fs::path& recordings_dir) {
  std::error_code ec;
  for (const auto& s : recording.segments)
    if (files::path_within(s.path, recordings_dir)) fs::remove(s.path, ec);
  const auto n = recording.segments.size();
  recording.cut_from = std::move(recording.segments);
  recording.segments.clear();
  return n;
}

bool footage_done(const GameRecording& r) {
  return r.footage_confirmed && !r.recording && !r.awaiting_moments && !r.cutting &&
         std::all_of(r.clips.begin(), r.clips.end(), [](const recordings::Clip& c) { return c.uploaded || c.deleted; });
}

std::size_t drop_sent_footage(const fs::path& recordings_dir) {
  std::size_t count = 0;
  auto chosen = saved_recordings_where(recordings_dir, [](const RecordingFacts& r) {
    return r.footage_confirmed && !r.in_use() && r.segments > 0 &&
           std::all_of(r.clips.begin(), r.clips.end(), [](const ClipFacts& c) { return c.row.uploaded || c.row.deleted; });
  });
  for (const auto& saved : chosen) {
    if (!footage_done(saved.recording) || saved.recording.segments.empty()) continue;
    std::lock_guard lock(recording_store_lock());
    auto r = load_recording(saved.dir);
    // Tested again on the copy under the lock: a clip cut or a recording resumed meanwhile wins.
    if (!r || !footage_done(*r) || r->segments.empty()) continue;
    drop_footage(*r, recordings_dir);
    (void)save_recording_or_log(*r, saved.dir, "footage the site holds dropped");
    ++count;
  }
  return count;
}

bool clip_expired(const recordings::Clip& clip, std::int64_t now_ms, std::int64_t max_age_ms, bool drop_uploaded) {
  std::error_code ec;
  const bool regular = fs::is_regular_file(clip.path, ec);
  std::optional<std::int64_t> written_ms;
  if (regular && clip.uploaded) {
    auto written = fs::last_write_time(clip.path, ec);
    if (!ec) written_ms = files::unix_ms(written);
  }
  return clip_file_expired(clip.uploaded, regular, written_ms, now_ms, max_age_ms, drop_uploaded);
}

bool clip_file_expired(bool uploaded, bool regular_file, std::optional<std::int64_t> written_ms, std::int64_t now_ms,
                       std::int64_t max_age_ms, bool drop_uploaded) {
  if (!regular_file) return true;
  if (!uploaded) return false;
  if (written_ms && *written_ms <= now_ms && now_ms - *written_ms > max_age_ms) return true;
  return drop_uploaded;
}

}  // namespace tvl::recordings
