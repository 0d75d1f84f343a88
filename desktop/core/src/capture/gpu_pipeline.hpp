#pragma once
// The state of one GPU-path capture, shared by its parts: the capture and encode threads
// (capture/gpu.cpp) and the segment files the encode thread opens ahead, begins, closes and has
// finished on threads of their own (capture/gpu_segments.cpp).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/frame_queue.hpp"
#include "capture/nv12.hpp"
#include "capture/pace.hpp"
#include "capture/profile.hpp"
#include "capture/shared.hpp"
#include "media/h264.hpp"
#include "platform/desktop.hpp"
#include "runtime/clock.hpp"
#include "runtime/locked.hpp"
#include "runtime/thread.hpp"

namespace tvl::capture {

// Converted frames waiting for the encoder thread: enough to ride out a late wake-up of a few
// frame intervals. A frame beyond them takes the oldest one's place, so an encoder that runs late
// goes on with the newest frames instead of filling the slots of the ones let go with repeats.
inline constexpr std::size_t kQueuedFrames = 6;

using GpuClock = std::chrono::steady_clock;

// The milliseconds since `t`.
inline std::int64_t ms_since(GpuClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(GpuClock::now() - t).count();
}

// A segment file opened ahead, with the name of the encoder it was opened for.
struct OpenedWriter {
  std::filesystem::path path;
  std::string encoder_name;
  std::unique_ptr<media::SegmentFile> file;
};

// The one-shot hand-over of a writer opened ahead. The opening thread owns its new file until it
// puts it here; a receiver that is gone makes the thread delete the file itself.
struct OpenChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::expected<OpenedWriter, std::string>> result;  // the open's writer or its error
  bool sender_ended = false;   // the opening thread is done with the channel
  bool receiver_gone = false;  // the pipeline gave the open up: the thread deletes what it opened
};

// The segment the encode thread writes: its file and its timeline of slots, one a frame interval.
struct OpenSegment {
  std::filesystem::path path;
  std::unique_ptr<media::SegmentFile> file;
  std::int64_t start_ms = 0;         // the label of its first frame
  std::int64_t end_ms = 0;           // the label of its last frame or repeat
  GpuClock::time_point slot_origin;  // the instant of slot 0
  std::uint32_t fps = 1;
  std::uint64_t next_slot = 0;       // the first slot not written yet
  std::uint64_t frames = 0;          // frames written, repeats left out
  std::int64_t pts_base = 0;         // encoder pts of this segment's slot 0
  Nv12Frame previous;                // the last frame written, copied into the slots until the next
};

// What the encode thread saw during a hole.
struct HoleFlags {
  bool opening = false, finishing = false;
};

// The state of one capture. Set at the start and only read after: the settings, the labels, the
// window and the desktop. The capture thread's alone: the pacing and the converter; it hands
// converted frames over through `queue` and notes in `seen_*` why frames stopped coming. The
// encode thread's alone once the threads run: the encoder, the timeline, the open segment and the
// writers opened ahead. No lock is held across a call to the display, the encoder or the disk.
struct GpuPipeline {
  GpuClock::time_point origin = GpuClock::now();  // the pacing's time 0
  Pacing pacing;                           // the capture thread's
  std::atomic<std::uint64_t> due_hint{0};  // ns from origin before which a frame would be early
  Size out;                                // the profile's frame size, the canvas frames are drawn on
  std::unique_ptr<Nv12Converter> converter;  // the capture thread's
  std::shared_ptr<Nv12Pool> pool;            // the frames the queue, the encoder and the repeats take
  FrameQueue queue{kQueuedFrames};           // converted frames from the capture thread to the encode thread
  std::unique_ptr<media::H264Encoder> encoder;  // one for every segment of the recording
  std::int64_t next_pts = 0;                    // the encoder pts after the last one given
  platform::WindowId window = 0;                // the game's window
  std::shared_ptr<platform::Desktop> desktop;   // asked whether the window has the foreground
  std::filesystem::path folder;                 // the game's folder, where the segments go
  std::uint64_t segment_ms = 0;                 // a segment's length
  RecordingProfile profile;
  std::uint32_t fps = 1;                        // the profile's, at least 1
  // Segment and hole times: wall-clock labels on monotonic time, mapped once at the start.
  runtime::WallLabels labels;

  std::uint32_t segment_counter = 0;                  // the number of the last segment file named
  std::shared_ptr<OpenChannel> pending;               // the writer being opened ahead
  std::optional<GpuClock::time_point> opening_since;  // when that open began
  std::optional<OpenSegment> open;                    // the segment being written
  runtime::Locked<std::string> encoder_name;  // set at the first segment; read by the owner
  std::optional<std::int64_t> last_written;   // the label of the last frame written, for the holes
  HoleFlags flags;                            // what the encode thread saw during the hole under way
  bool let_go = false;  // the capture thread's: a frame was let go since the last one handed over
  // While no frame is handed over, the capture thread notes that the window was not shown, or
  // not in the foreground; the next hole takes the notes.
  std::atomic<bool> seen_minimized{false}, seen_background{false};
  // After a failed open the next waits this long: one try a segment length while the disk is
  // full or the folder gone, not one every frame.
  std::optional<GpuClock::time_point> next_open_at;

  std::shared_ptr<RecorderShared> shared;
  runtime::WorkerThreads workers;  // writer openers and segment finishers
};

// Gives up the writer being opened ahead after waiting up to `wait` for it: one that arrived is
// deleted here, one that comes later is deleted by its own thread.
void abandon_pending(GpuPipeline& p, GpuClock::duration wait);

// Whether a writer may be opened now: none is being opened and no failed open is backing off.
bool may_open_writer(const GpuPipeline& p);

// The next segment's file opened on a thread of its own, handed over through `p.pending`.
void open_writer_ahead(GpuPipeline& p);

// The writer opened ahead once it has come; a failed open is told, and the next waits a segment
// length.
std::optional<OpenedWriter> take_opened_writer(GpuPipeline& p);

// The open segment is `w`'s file from `now_ms` and `instant` on.
void begin_segment(GpuPipeline& p, OpenedWriter w, std::int64_t now_ms, GpuClock::time_point instant);

// The open segment handed to a finish thread; one with no slot written is deleted.
void close_segment(GpuPipeline& p);

}  // namespace tvl::capture
