/*
 * Turns a segment file written in fragments into a regular MP4, or removes it when it holds
 * nothing to keep. close_segment_file decides from the file's layout, cuts off what follows the
 * last labels, and only then has rewrite_regular copy the rest, so that the copy holds just the
 * media its labels describe. Packets are copied without decoding, so the picture does not change.
 * A failed copy is not an error of the close: the fragmented file stays and the reason travels in
 * the result.
 */
#include "media/segment_close.hpp"

#include <chrono>
#include <memory>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "files/atomic.hpp"
#include "media/h264.hpp"
#include "media/input.hpp"

namespace tvl::media {

namespace {

namespace fs = std::filesystem;

// A segment's copy takes well under a second; a stuck disk gives up here.
constexpr auto kCopyLimit = std::chrono::seconds(60);
// is_close_leftover knows a copy by this ending, so it has to agree with the names
// files::unique_tmp_path gives.
constexpr std::string_view kLeftoverEnd = ".tmp";

struct InputDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// avformat_free_context does not close the file, so that comes first. After a full write `pb` is
// already null, and the file is not closed twice.
struct OutputDeleter {
  void operator()(AVFormatContext* c) const {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

std::unexpected<std::string> failed(std::string_view step, int rc) {
  return std::unexpected(std::string(step) + ": " + av_error_text(rc));
}

// The regular file `to` with the one video stream of `in`, its header written.
std::expected<OutputPtr, std::string> open_copy(AVFormatContext& in, int stream, const fs::path& to,
                                                const Deadline& deadline) {
  AVFormatContext* raw = nullptr;
  if (int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", to.c_str()); rc < 0 || !raw)
    return failed("output", rc);
  OutputPtr out(raw);
  const AVStream* from = in.streams[stream];
  AVStream* st = avformat_new_stream(out.get(), nullptr);
  if (!st) return std::unexpected(std::string("no memory for a stream"));
  if (int rc = avcodec_parameters_copy(st->codecpar, from->codecpar); rc < 0) return failed("stream", rc);
  // Cleared so that the MP4 muxer picks the tag itself.
  st->codecpar->codec_tag = 0;
  // Only a wish: writing the header may change the stream's time base, which is why copy_packets
  // reads it from the output afterwards.
  st->time_base = from->time_base;
  st->avg_frame_rate = from->avg_frame_rate;
  st->r_frame_rate = from->r_frame_rate;
  // Keeps a pointer to the deadline for as long as the file is open; write_regular declares its
  // deadline before the output, so it is destroyed after it.
  AVIOInterruptCB cb{deadline_passed, const_cast<Deadline*>(&deadline)};
  if (int rc = avio_open2(&out->pb, to.c_str(), AVIO_FLAG_WRITE, &cb, nullptr); rc < 0) return failed("output", rc);
  // No fragment options are passed, so the muxer writes one index when the trailer is written.
  if (int rc = avformat_write_header(out.get(), nullptr); rc < 0) return failed("output", rc);
  return out;
}

std::expected<void, std::string> copy_packets(AVFormatContext& in, int stream, AVFormatContext& out) {
  MediaPacketPtr packet(av_packet_alloc());
  if (!packet) return std::unexpected(std::string("no memory for a packet"));
  const AVRational from = in.streams[stream]->time_base, to = out.streams[0]->time_base;
  for (;;) {
    int rc = av_read_frame(&in, packet.get());
    if (rc == AVERROR_EOF) return {};
    if (rc < 0) return failed("read", rc);
    if (packet->stream_index == stream) {
      packet->stream_index = 0;
      // The packet's byte position in the source means nothing in the new file, so it is marked
      // unknown.
      packet->pos = -1;
      // Between 1/30 s and 1/15'360 s, for example, a time of 30 becomes 15'360.
      av_packet_rescale_ts(packet.get(), from, to);
      rc = av_write_frame(&out, packet.get());
    }
    // av_write_frame leaves the packet with the caller, so it is released here, before a write
    // error can return.
    av_packet_unref(packet.get());
    if (rc < 0) return failed("write", rc);
  }
}

// Writes the regular copy of `from` to `to`, its labels box after its index.
std::expected<void, std::string> write_regular(const fs::path& from, const fs::path& to, const SegmentLabels& labels) {
  quiet_media_logs();
  // One limit for reading the source and writing the copy together.
  Deadline deadline{std::chrono::steady_clock::now() + kCopyLimit};
  auto opened = open_mp4(from, &deadline);
  if (!opened) return std::unexpected(opened.error());
  InputPtr in(*opened);
  const int stream = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return std::unexpected(std::string("no video stream"));
  auto out = open_copy(*in, stream, to, deadline);
  if (!out) return std::unexpected(out.error());
  if (auto copied = copy_packets(*in, stream, **out); !copied) return copied;
  // Writes the index, so it must come before the labels box, which belongs after it.
  if (int rc = av_write_trailer(out->get()); rc < 0) return failed("output", rc);
  const auto box = labels_box(labels);
  avio_write((*out)->pb, reinterpret_cast<const unsigned char*>(box.data()), static_cast<int>(box.size()));
  // avio_write reports nothing and its bytes may still be buffered. The close flushes them, so its
  // result is checked before the copy can replace the segment.
  if (int rc = avio_closep(&(*out)->pb); rc < 0) return failed("output", rc);
  return {};
}

// The copy written beside the file and put in its place; a failure leaves the file as it was.
std::expected<void, std::string> rewrite_regular(const fs::path& file, const SegmentLabels& labels) {
  const auto copy = files::unique_tmp_path(file);
  auto written = write_regular(file, copy, labels);
  if (written) {
    // By now write_regular has closed both files, so the copy is complete before it takes the
    // segment's place.
    if (auto placed = files::put_in_place(copy, file); !placed) written = std::unexpected(placed.error().message());
  }
  std::error_code ec;
  // Covers a failed write and a failed replacement; an error of the removal itself is ignored.
  if (!written) fs::remove(copy, ec);
  return written;
}

}  // namespace

std::expected<ClosedSegment, std::string> close_segment_file(const fs::path& file) {
  auto layout = segment_layout(file);
  if (!layout) return std::unexpected(std::string("the file cannot be read"));
  std::error_code ec;
  // Media without labels is not enough, nor are labels without media: either way the file is
  // removed.
  if (!layout->labels || !(layout->fragments || layout->mdat)) {
    fs::remove(file, ec);
    return std::unexpected(std::string("the file holds no whole fragment"));
  }
  ClosedSegment closed{*layout->labels, std::nullopt};
  // A second close of a finished file ends here without writing.
  if (!layout->fragments && layout->whole && layout->moov) return closed;
  // What follows the last labels (a fragment cut short, or one whose labels never came) goes.
  if (!layout->whole || layout->fragment_after_labels) {
    // `labelled` is the length to keep: with 9'000'000 in a file of 9'400'000 bytes, the last
    // 400'000 go. If the cut fails, no copy is tried, as it could take in media beyond the labels.
    fs::resize_file(file, layout->labelled, ec);
    if (ec) return std::unexpected("the file cannot be cut back: " + ec.message());
  }
  // The labels stay true either way, as the cut file and its copy hold the same media.
  if (auto rewritten = rewrite_regular(file, closed.labels); !rewritten) closed.kept_fragmented = rewritten.error();
  return closed;
}

bool is_close_leftover(const fs::path& file) {
  // Goes by the name alone. "seg-7.mp4.x.tmp" matches; "seg-7.mp4" does not, as it lacks the dot
  // after "mp4" and the ending.
  const auto name = file.filename().string();
  return name.starts_with("seg-") && name.find(".mp4.") != std::string::npos && name.ends_with(kLeftoverEnd);
}

}  // namespace tvl::media
