/*
 * Carries a recording's numbered MP4 segment files from opening to finishing, keeping slow file
 * work off the thread that drives the pipeline. A segment passes through `open_writer_ahead`,
 * `take_opened_writer`, `begin_segment` and `close_segment` in that order, and the next file can
 * be opening while the current one is still written. Opener threads share only an `OpenChannel`
 * with the pipeline, and its mutex decides which side owns a new file. Finish threads get the file
 * itself and report through the recorder state. The pipeline's own fields are changed here without
 * a lock, so these calls belong on one thread.
 */
#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <system_error>

#include "capture/gpu_pipeline.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/footage.hpp"

namespace tvl::capture {

using media::SegmentFile;

namespace {

using Clock = GpuClock;

// Opens one segment's file; one that failed leaves no empty file.
std::expected<OpenedWriter, std::string> open_writer(const std::filesystem::path& path,
                                                     const std::shared_ptr<AVCodecParameters>& params, int den,
                                                     std::uint32_t fps, const std::string& name) {
  if (!params) return std::unexpected(std::string("no stream parameters"));
  auto file = SegmentFile::open(path, *params, den, fps);
  if (file) return OpenedWriter{path, name, std::move(*file)};
  // The error-code overload keeps a failed removal from throwing, and the open's own error is
  // still the one returned.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return std::unexpected(file.error());
}

// The opened writer put into the channel; one whose receiver is gone is deleted here.
void hand_over_writer(OpenChannel& ch, std::expected<OpenedWriter, std::string> result) {
  // Declared outside the locked block so that the discard, which is file work, runs after the
  // mutex is released.
  std::unique_ptr<SegmentFile> orphan;
  {
    std::lock_guard lock(ch.mutex);
    if (ch.receiver_gone) {
      if (result) orphan = std::move(result->file);
    } else {
      ch.result = std::move(result);
    }
    // Set on both branches, because `abandon_pending` waits for this flag and not for a result.
    ch.sender_ended = true;
  }
  ch.cv.notify_all();
  if (orphan) SegmentFile::discard(std::move(orphan));
}

// Finish thread body: owns the closed file alone and touches only the recorder state.
void finish_gpu_segment(const std::shared_ptr<SegmentFile>& file, std::uint64_t slots, std::uint64_t frames,
                        std::uint32_t fps, RecorderShared& shared) {
  auto path = file->path();
  if (auto done = file->finish()) {
    log::info(log::kGpuTarget, segment_closed_line(path, done->start_ms, done->end_ms, slots, fps, frames));
    add_closed_segment(shared, Segment{path.string(), done->start_ms, done->end_ms});
  } else {
    set_last_error(shared, "encoder finish: " + done.error());
  }
  // Comes last on both outcomes: whoever sees the count drop finds the segment or the error
  // already recorded.
  shared.finishing.fetch_sub(1);
}

}  // namespace

void abandon_pending(GpuPipeline& p, Clock::duration wait) {
  auto ch = std::move(p.pending);
  p.opening_since.reset();
  if (!ch) return;
  std::unique_ptr<SegmentFile> arrived;
  {
    std::unique_lock lock(ch->mutex);
    ch->cv.wait_for(lock, wait, [&] { return ch->sender_ended; });
    // Set under the same lock that reads the result, so exactly one side deletes the file: this
    // one if the writer is already in the channel, the opening thread if it comes later.
    ch->receiver_gone = true;
    if (ch->result && *ch->result) arrived = std::move((*ch->result)->file);
  }
  SegmentFile::discard(std::move(arrived));
}

bool may_open_writer(const GpuPipeline& p) { return !p.pending && (!p.next_open_at || Clock::now() >= *p.next_open_at); }

void open_writer_ahead(GpuPipeline& p) {
  // With a zero wait an earlier open is given up without blocking. The counter then moves on
  // regardless, so an abandoned or failed open uses up its number and the file names may have
  // gaps.
  abandon_pending(p, Clock::duration::zero());
  ++p.segment_counter;
  auto path = p.folder / fmt::format("seg-{}.mp4", p.segment_counter);
  auto ch = std::make_shared<OpenChannel>();
  p.pending = ch;
  p.opening_since = Clock::now();
  // The thread owns a copy of the stream parameters and its end of the channel, nothing of the
  // pipeline, so it may outlive the capture.
  std::shared_ptr<AVCodecParameters> params(p.encoder->parameters().release(), media::ParametersDeleter{});
  auto den = p.encoder->time_base_den();
  auto fps = p.fps;
  auto name = p.encoder->name();
  p.workers.start("tvl-seg-open", [ch, params, den, fps, path, name] {
    auto began = Clock::now();
    auto result = open_writer(path, params, den, fps, name);
    log::info(log::kGpuTarget, "segment writer opened", {{"open_ms", ms_since(began)}, {"ok", result.has_value()}});
    hand_over_writer(*ch, std::move(result));
  });
}

std::optional<OpenedWriter> take_opened_writer(GpuPipeline& p) {
  if (!p.pending) return std::nullopt;
  std::optional<std::expected<OpenedWriter, std::string>> got;
  {
    std::lock_guard lock(p.pending->mutex);
    // Still opening: `pending` stays in place, so the caller can ask again later without ever
    // blocking on the disk.
    if (!p.pending->result && !p.pending->sender_ended) return std::nullopt;
    got = std::move(p.pending->result);
  }
  // Read before the reset below. The back-off counts from the start of the open, not from its
  // failure: with `segment_ms` at 60000, an open that fails after 5 s leaves 55 s to wait.
  const auto began = p.opening_since.value_or(Clock::now());
  p.pending.reset();
  p.opening_since.reset();
  if (!got) return std::nullopt;
  if (!*got) {
    // Told at once; the next try waits a segment length.
    p.next_open_at = began + std::chrono::milliseconds(p.segment_ms);
    log::warn(log::kGpuTarget, "segment writer not opened ahead", {{"error", got->error()}});
    set_last_error(*p.shared, "encoder: segment writer not opened: " + got->error());
    return std::nullopt;
  }
  p.next_open_at.reset();
  return std::move(**got);
}

void begin_segment(GpuPipeline& p, OpenedWriter w, std::int64_t now_ms, Clock::time_point instant) {
  // Only the first segment sets the name, with the profile's label standing in when the encoder
  // gave none.
  p.encoder_name.with([&](std::string& name) {
    if (name.empty()) name = w.encoder_name.empty() ? p.profile.encoder_label : w.encoder_name;
  });
  OpenSegment s;
  s.path = std::move(w.path);
  s.file = std::move(w.file);
  s.start_ms = s.end_ms = now_ms;
  s.slot_origin = instant;
  s.fps = p.fps;
  // One encoder serves all segments and its pts run on across them, so each segment notes where
  // its own slot 0 falls.
  s.pts_base = p.next_pts;
  p.open = std::move(s);
}

void close_segment(GpuPipeline& p) {
  if (!p.open) return;
  auto s = std::move(*p.open);
  // Moving out of an optional leaves it engaged; without this reset the pipeline would still seem
  // to have an open segment.
  p.open.reset();
  s.previous.reset();
  if (s.next_slot == 0) {
    SegmentFile::discard(std::move(s.file));
    return;
  }
  // Raised before the thread starts; raised inside it, a waiter could read zero while a finish was
  // still to come.
  p.shared->finishing.fetch_add(1);
  // The thread owns the file and shares the recorder state, so it may outlive the stop.
  std::shared_ptr<SegmentFile> file(std::move(s.file));
  auto shared = p.shared;
  p.workers.start("tvl-seg-finish", [file, shared, slots = s.next_slot, frames = s.frames, fps = s.fps] {
    finish_gpu_segment(file, slots, frames, fps, *shared);
  });
}

}  // namespace tvl::capture
