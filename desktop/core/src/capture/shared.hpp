#pragma once
// What the capture paths and the recorder handle share: the recording configuration, the state
// the worker threads update and the owner reads, its statistics copy, the start error, and the
// small helpers the paths use.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/recorder_stats.hpp"
#include "recordings/index.hpp"
#include "runtime/clock.hpp"
#include "runtime/locked.hpp"

namespace tvl::capture {

// Window content smaller than this on either side is not recorded.
inline constexpr std::uint32_t kMinContent = 64;

using recordings::Hole;
using recordings::Segment;

struct RecordingConfig {
  std::filesystem::path folder;  // seg-<n>.mp4 files go here
  std::uint64_t segment_ms = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;  // bit/s
  // The clock the labels below are on, and the one read at the start without them; none: the
  // system's.
  const runtime::Clock* clock = nullptr;
  // The recording's wall-clock labels on `clock`, so its footage and its game clock share one
  // timeline; none: mapped at the start.
  std::optional<runtime::WallLabels> labels = std::nullopt;
};

// How long a stop waits for the finishes of its segment files.
inline constexpr auto kFinishWait = std::chrono::seconds(20);

// One per recording, shared by the handle and every worker thread of its path (and by finish
// threads that outlive a stop). Each list has a lock of its own, never held with another
// nor across a call into a path; the counters and flags are independent atomics.
struct RecorderShared {
  runtime::Locked<std::vector<Segment>> segments;  // closed so far, in finish order
  runtime::Locked<std::optional<std::string>> last_error;  // never cleared
  runtime::Locked<std::vector<Hole>> holes;  // stretches of the recording without frames, by start

  std::atomic<std::uint64_t> frames_taken{0};    // handed to an encoder
  // Slots written, repeats included, and the ones left empty after frames were let go: the
  // previous frame shows through them as through a repeat.
  std::atomic<std::uint64_t> slots{0};
  std::atomic<std::uint64_t> frames_early{0};    // dropped by pacing
  std::atomic<std::uint64_t> frames_dropped{0};  // no free buffer, let go for a newer frame, or late
  std::atomic<std::uint64_t> frames_arrived{0};  // every frame callback, counted first
  std::atomic<std::uint64_t> frames_failed{0};    // not encoded or written
  std::atomic<std::uint64_t> segments_closed{0};  // finished and listed
  std::atomic<std::uint64_t> capture_size{0};  // width << 32 | height of the last frame; 0 before
  std::atomic<std::uint64_t> finishing{0};     // segment files on finish threads
  std::atomic<std::uint64_t> holes_ms{0};           // the length of the holes together
  std::atomic<std::uint64_t> frames_no_writer{0};   // come while no segment file was open yet
  // Processor time (ns) of the GPU path's own stages beside the encoder's threads, for the
  // benchmarks: reading the window, converting frames (and copying repeated ones), the calls into
  // the encoder, writing packets to the segment file.
  std::atomic<std::uint64_t> grab_cpu_ns{0};
  std::atomic<std::uint64_t> convert_cpu_ns{0};
  std::atomic<std::uint64_t> encode_cpu_ns{0};
  std::atomic<std::uint64_t> write_cpu_ns{0};
  std::atomic<bool> ended{false};   // ended by itself: its window closed or its display stopped answering
  std::atomic<bool> paused{false};  // arriving frames are counted and dropped
  std::atomic<bool> stop{false};    // ends the encoder loop of a path
};

// A finished segment: listed, then counted. Called by a finish thread.
void add_closed_segment(RecorderShared& shared, Segment segment);
void set_last_error(RecorderShared& shared, std::string text);
// A hole in the recording; the caller counts its length into holes_ms.
void add_hole(RecorderShared& shared, Hole hole);
// Waits while `finishing` is above 0, looking now and then, at most `kFinishWait`; then a copy of the
// segments sorted by startMs (stable). Blocking: for a path's stop.
std::vector<Segment> wait_and_sorted_segments(const RecorderShared& shared);

// The statistics copy.
RecorderStats recorder_stats(const RecorderShared& shared);

// The start error of a path.
struct CaptureStartError {
  enum class Kind { WindowNotFound, Failed };
  Kind kind = Kind::Failed;
  std::string detail;  // Failed only

  static CaptureStartError window_not_found() { return {Kind::WindowNotFound, {}}; }
  static CaptureStartError failed(std::string detail) { return {Kind::Failed, std::move(detail)}; }
  // "game window not found", "capture failed to start: <detail>".
  std::string text() const;
  bool operator==(const CaptureStartError&) const = default;
};

// Milliseconds since the Unix epoch from the precise system clock; 0 before 1970.
std::int64_t wall_clock_ms();

// The labels a capture gives its segments and holes, on this process's monotonic clock: the
// config's labels carried over to it, else the wall clock (the config's, or the system's) read
// once now. A later step of the wall clock moves no segment and opens no hole.
runtime::WallLabels capture_labels(const RecordingConfig& config);

// "segment closed game_id=<folder name> seg=<n> start_ms=.. end_ms=.. frames=.. fps=.. taken=..".
std::string segment_closed_line(const std::filesystem::path& path, std::int64_t start_ms, std::int64_t end_ms,
                                std::uint64_t frames, std::uint32_t fps, std::uint64_t taken);

}  // namespace tvl::capture
