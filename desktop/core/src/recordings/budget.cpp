#include "recordings/budget.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "files/confined.hpp"
#include "files/file_times.hpp"
#include "log/log.hpp"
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
  std::vector<BudgetCandidate> out;
  while (total > budget && candidates.size() > keep) {
    out.push_back(std::move(candidates.back()));
    candidates.pop_back();
    total -= out.back().bytes;
  }
  return out;
}

std::vector<fs::path> trim_for_budget(const fs::path& recordings_dir, std::uint64_t budget,
                                      std::size_t* segments_deleted) {
  std::vector<BudgetCandidate> candidates;
  std::error_code ec;
  fs::directory_iterator it(recordings_dir, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec) continue;
    const auto dir = recordings_dir / it->path().filename();
    auto r = load_recording(dir);
    if (r && (r->recording || r->awaiting_moments)) continue;
    const auto usage = folder_usage(dir);
    std::int64_t sort_ms = usage.newest_ms;
    if (r && r->footage_confirmed) sort_ms -= kConfirmedHeadStartMs;
    candidates.push_back({dir, usage.bytes, sort_ms});
  }

  std::vector<fs::path> out;
  for (auto& victim : folders_to_trim(std::move(candidates), budget, 1)) {
    // Held from load to save: the marks of the upload and the clip rounds are never lost.
    std::lock_guard lock(recording_store_lock());
    auto r = load_recording(victim.dir);
    // A folder that started recording or awaiting moments since the listing stays untouched.
    if (r && (r->recording || r->awaiting_moments)) continue;
    const auto removed = delete_segment_files(victim.dir);
    if (segments_deleted) *segments_deleted += removed;
    out.push_back(victim.dir);
    if (!r) continue;
    if (!r->footage_confirmed && !r->segments.empty())
      log::warn(kCaptureLogTarget, "footage deleted for the disk budget before the server held it",
                {{"game_id", r->game_id}, {"segments", r->segments.size()}});
    r->segments.clear();
    (void)save_recording(*r, victim.dir);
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
  for (const auto& saved : saved_recordings(recordings_dir)) {
    if (!footage_done(saved.recording) || saved.recording.segments.empty()) continue;
    std::lock_guard lock(recording_store_lock());
    auto r = load_recording(saved.dir);
    // Tested again on the copy under the lock: a clip cut or a recording resumed meanwhile wins.
    if (!r || !footage_done(*r) || r->segments.empty()) continue;
    drop_footage(*r, recordings_dir);
    (void)save_recording(*r, saved.dir);
    ++count;
  }
  return count;
}

bool clip_expired(const recordings::Clip& clip, std::int64_t now_ms, std::int64_t max_age_ms, bool drop_uploaded) {
  std::error_code ec;
  if (!fs::is_regular_file(clip.path, ec)) return true;
  if (!clip.uploaded) return false;
  auto written = fs::last_write_time(clip.path, ec);
  if (!ec)
    if (auto ms = files::unix_ms(written); ms && *ms <= now_ms && now_ms - *ms > max_age_ms) return true;
  return drop_uploaded;
}

}  // namespace tvl::recordings
