/*
 * Carries results from the worker threads to the recorder's owner. Finish threads list their
 * segments here, and a stop waits for them before taking a sorted copy. The rest reads the
 * counters, fixes the wall-clock labels at a start and words the error and log texts.
 */
#include "capture/shared.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "recordings/footage.hpp"

namespace tvl::capture {

namespace {
constexpr auto kFinishPoll = std::chrono::milliseconds(50);
}  // namespace

void add_closed_segment(RecorderShared& shared, Segment segment) {
  shared.segments.with([&](std::vector<Segment>& list) { list.push_back(std::move(segment)); });
  // Counted after listing, so a reader who sees the new count finds the segment in the list.
  shared.segments_closed.fetch_add(1);
}

void set_last_error(RecorderShared& shared, std::string text) { shared.last_error.set(std::move(text)); }

void add_hole(RecorderShared& shared, Hole hole) {
  shared.holes.with([&](std::vector<Hole>& list) { list.push_back(hole); });
}

// Looks every 50 ms. When the time runs out, segments still being finished are simply absent from
// the copy; their threads may still list them later. Sorting is needed because the list is in
// finish order, which can differ from start order.
std::vector<Segment> wait_and_sorted_segments(const RecorderShared& shared) {
  auto until = std::chrono::steady_clock::now() + kFinishWait;
  while (shared.finishing.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(kFinishPoll);
  auto list = shared.segments.get();
  std::stable_sort(list.begin(), list.end(), [](const Segment& a, const Segment& b) { return a.start_ms < b.start_ms; });
  return list;
}

RecorderStats recorder_stats(const RecorderShared& shared) {
  RecorderStats s;
  s.frames_arrived = shared.frames_arrived.load();
  s.frames_taken = shared.frames_taken.load();
  s.slots = shared.slots.load();
  s.frames_failed = shared.frames_failed.load();
  s.segments_closed = shared.segments_closed.load();
  s.holes = shared.holes.with([](const std::vector<Hole>& h) { return h.size(); });
  s.holes_ms = shared.holes_ms.load();
  // Both sides share one atomic so they come from the same frame. For 1920x1080 the shift gives
  // 1920 and the narrowing cast keeps the low 32 bits, 1080.
  if (auto size = shared.capture_size.load(); size != 0)
    s.capture_size = Size{static_cast<std::uint32_t>(size >> 32), static_cast<std::uint32_t>(size)};
  return s;
}

std::string CaptureStartError::text() const {
  if (kind == Kind::WindowNotFound) return "game window not found";
  return "capture failed to start: " + detail;
}

std::int64_t wall_clock_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

runtime::WallLabels capture_labels(const RecordingConfig& config) {
  const auto now = std::chrono::steady_clock::now();
  // The wall time is looked up on the config's clock but paired with `now` from the steady clock,
  // which carries the labels over to this process's time.
  if (config.labels) return {config.labels->label(config.clock ? config.clock->steady() : now), now};
  return {config.clock ? config.clock->unix_millis() : wall_clock_ms(), now};
}

std::string segment_closed_line(const std::filesystem::path& path, std::int64_t start_ms, std::int64_t end_ms,
                                std::uint64_t frames, std::uint32_t fps, std::uint64_t taken) {
  // Stays "0" when the path has no named parent folder; likewise a file name without a segment
  // index is logged as seg=0.
  std::string game = "0";
  if (path.has_parent_path() && !path.parent_path().filename().empty()) game = path.parent_path().filename().string();
  auto seg = recordings::segment_index(path).value_or(0);
  return "segment closed game_id=" + game + " seg=" + std::to_string(seg) + " start_ms=" + std::to_string(start_ms) +
         " end_ms=" + std::to_string(end_ms) + " frames=" + std::to_string(frames) + " fps=" + std::to_string(fps) +
         " taken=" + std::to_string(taken);
}

}  // namespace tvl::capture
