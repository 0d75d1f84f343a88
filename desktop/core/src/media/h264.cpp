/*
 * Encodes NV12 frames to constant-bitrate H.264 and writes packets into fragmented MP4 files.
 * H264Encoder::open takes the first encoder that opens, hardware before libx264; encode and flush
 * hand back packets through drain. A SegmentFile is opened with a codec's parameters, gathers
 * packets into fragments, puts a labels box after each one and on finish passes the closed file to
 * close_segment_file. Hardware encoders that failed are remembered for the whole process behind a
 * mutex.
 */
#include "media/h264.hpp"

#include <array>
#include <mutex>
#include <set>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "log/log.hpp"
#include "log/targets.hpp"
#include "media/segment_close.hpp"
#include "runtime/thread_name.hpp"

namespace tvl::media {

namespace {

// Hardware encoders tried before libx264, in order; each must take NV12 frames from memory.
constexpr std::array<const char*, 3> kHardwareEncoders = {"h264_nvenc", "h264_amf", "h264_qsv"};
constexpr const char* kSoftwareEncoder = "libx264";
constexpr int kKeyIntervalSeconds = 2;
// The encoder's own worker threads, started when it opens, carry this name.
constexpr std::string_view kEncoderThreadName = "tvl-encoder";
// An open segment file is written fragmented: a header with an empty index, then fragments only
// when the writer says so.
constexpr const char* kOpenFileFlags = "frag_custom+empty_moov";

// Hardware encoders that failed to open once are not tried again in this process (each try loads
// and probes a driver and logs its failure).
std::mutex failed_mutex;
std::set<std::string> failed_hardware;

bool worth_trying(const char* name) {
  std::lock_guard lock(failed_mutex);
  return !failed_hardware.contains(name);
}
void mark_failed(const char* name) {
  std::lock_guard lock(failed_mutex);
  failed_hardware.insert(name);
}

AVCodecContext* configured(const AVCodec* codec, const EncoderSettings& s) {
  auto* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  c->width = static_cast<int>(s.size.width);
  c->height = static_cast<int>(s.size.height);
  c->pix_fmt = AV_PIX_FMT_NV12;
  c->time_base = AVRational{1, static_cast<int>(s.time_base_den)};
  c->framerate = AVRational{static_cast<int>(s.fps), 1};
  c->sample_aspect_ratio = AVRational{1, 1};
  c->bit_rate = s.bitrate;
  // Equal minimum, maximum and target rates ask for a constant bitrate; a buffer of the same
  // number of bits holds one second of it.
  c->rc_max_rate = s.bitrate;
  c->rc_min_rate = s.bitrate;
  c->rc_buffer_size = static_cast<int>(s.bitrate);
  // At 30 fps this is a key frame at least every 60 frames.
  c->gop_size = static_cast<int>(s.fps) * kKeyIntervalSeconds;
  // Without B-frames packets come out in the order the frames went in, and no frame waits for a
  // later one.
  c->max_b_frames = 0;
  c->profile = FF_PROFILE_H264_HIGH;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return c;
}

// Must run between configured and avcodec_open2, since private options are read at opening. The
// results are not checked: an option that an encoder does not have is simply not set, which lets
// one list serve all the hardware encoders.
void tune(AVCodecContext* c, const std::string& name) {
  if (name == kSoftwareEncoder) {
    av_opt_set(c->priv_data, "preset", kSoftwarePreset, 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", "high", 0);
    av_opt_set(c->priv_data, "nal-hrd", "cbr", 0);
    av_opt_set(c->priv_data, "forced-idr", "1", 0);
  } else {
    av_opt_set(c->priv_data, "rc", "cbr", 0);
    av_opt_set(c->priv_data, "zerolatency", "1", 0);
    av_opt_set(c->priv_data, "delay", "0", 0);
    av_opt_set(c->priv_data, "forced-idr", "1", 0);
  }
}

}  // namespace

void PacketDeleter::operator()(AVPacket* p) const { av_packet_free(&p); }
void ParametersDeleter::operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }

std::string av_error_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
  av_strerror(code, buf.data(), buf.size());
  return buf.data();
}

// Tries the names in order and returns the first that opens. Encoders absent from the FFmpeg build
// are passed over without being marked. If none opens, the error is that of the last one tried.
std::expected<std::unique_ptr<H264Encoder>, std::string> H264Encoder::open(const EncoderSettings& s) {
  std::vector<const char*> names(kHardwareEncoders.begin(), kHardwareEncoders.end());
  names.push_back(kSoftwareEncoder);
  std::string last = "no H.264 encoder";
  av_log_set_level(AV_LOG_ERROR);  // the encoders' start-up notes stay out of the console
  for (const char* name : names) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec || !worth_trying(name)) continue;
    AVCodecContext* c = configured(codec, s);
    if (!c) return std::unexpected(std::string("no memory for the encoder"));
    tune(c, name);
    int rc = 0;
    {
      // Covers just the opening call, because the worker threads that should carry the name are
      // started in it.
      runtime::ThreadNameScope named(kEncoderThreadName);
      rc = avcodec_open2(c, codec, nullptr);
    }
    if (rc < 0) {
      last = std::string(name) + ": " + av_error_text(rc);
      avcodec_free_context(&c);
      // libx264 is never marked, so each later open still has it to fall back on.
      if (name != std::string_view(kSoftwareEncoder)) mark_failed(name);
      continue;
    }
    return std::unique_ptr<H264Encoder>(new H264Encoder(c, name, s));
  }
  return std::unexpected(last);
}

H264Encoder::~H264Encoder() { avcodec_free_context(&ctx_); }

ParametersPtr H264Encoder::parameters() const {
  ParametersPtr p(avcodec_parameters_alloc());
  // Null both when memory runs out and when copying fails, so callers have to check.
  if (p && avcodec_parameters_from_context(p.get(), ctx_) < 0) p.reset();
  return p;
}

// Appends to `out` without clearing it; packets received before an error stay there.
std::expected<void, std::string> H264Encoder::drain(std::vector<PacketPtr>& out) {
  for (;;) {
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return std::unexpected(std::string("no memory for a packet"));
    int rc = avcodec_receive_packet(ctx_, pkt.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc < 0) return std::unexpected(av_error_text(rc));
    out.push_back(std::move(pkt));
  }
}

std::expected<void, std::string> H264Encoder::encode(AVFrame& frame, std::int64_t pts, bool key,
                                                     std::vector<PacketPtr>& out) {
  frame.pts = pts;
  frame.pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (int rc = avcodec_send_frame(ctx_, &frame); rc < 0) return std::unexpected(av_error_text(rc));
  return drain(out);
}

std::expected<void, std::string> H264Encoder::flush(std::vector<PacketPtr>& out) {
  // EOF here means the encoder was already flushed, so a second flush succeeds and adds no
  // packets.
  if (int rc = avcodec_send_frame(ctx_, nullptr); rc < 0 && rc != AVERROR_EOF) return std::unexpected(av_error_text(rc));
  return drain(out);
}

std::expected<std::unique_ptr<SegmentFile>, std::string> SegmentFile::open(const std::filesystem::path& path,
                                                                          const AVCodecParameters& params,
                                                                          std::int64_t time_base_den,
                                                                          std::uint32_t fps) {
  AVFormatContext* ctx = nullptr;
  if (int rc = avformat_alloc_output_context2(&ctx, nullptr, "mp4", path.c_str()); rc < 0 || !ctx)
    return std::unexpected(av_error_text(rc));
  // The object owns the context from here on, so each early return below frees it through the
  // destructor.
  std::unique_ptr<SegmentFile> file(new SegmentFile(ctx, path, time_base_den));
  AVStream* st = avformat_new_stream(ctx, nullptr);
  if (!st) return std::unexpected(std::string("no memory for a stream"));
  if (int rc = avcodec_parameters_copy(st->codecpar, &params); rc < 0) return std::unexpected(av_error_text(rc));
  // Lets the MP4 muxer choose its own tag; one carried over from another container could be
  // refused.
  st->codecpar->codec_tag = 0;
  st->time_base = AVRational{1, static_cast<int>(time_base_den)};
  st->avg_frame_rate = AVRational{static_cast<int>(fps), 1};
  st->r_frame_rate = st->avg_frame_rate;
  if (int rc = avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE); rc < 0) return std::unexpected(av_error_text(rc));
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", kOpenFileFlags, 0);
  int rc = avformat_write_header(ctx, &options);
  av_dict_free(&options);
  if (rc < 0) return std::unexpected(av_error_text(rc));
  return file;
}

SegmentFile::~SegmentFile() { close(); }

// Writes no trailer: a file that was not finished keeps the fragments already written. After
// finish, pb is null and only the context is left to free. Calling it again does nothing.
void SegmentFile::close() {
  if (!ctx_) return;
  if (ctx_->pb) avio_closep(&ctx_->pb);
  avformat_free_context(ctx_);
  ctx_ = nullptr;
}

std::expected<void, std::string> SegmentFile::flush_fragment() {
  fragment_from_.reset();
  // A null packet makes the muxer write the gathered packets as one fragment. The labels box goes
  // straight to the file behind it, so this order keeps the box between fragments and not inside
  // one.
  if (int rc = av_write_frame(ctx_, nullptr); rc < 0) return std::unexpected(av_error_text(rc));
  const auto box = labels_box(labels_);
  avio_write(ctx_->pb, reinterpret_cast<const unsigned char*>(box.data()), static_cast<int>(box.size()));
  avio_flush(ctx_->pb);
  if (ctx_->pb->error < 0) return std::unexpected(av_error_text(ctx_->pb->error));
  return {};
}

std::expected<void, std::string> SegmentFile::write(AVPacket& packet, std::int64_t duration) {
  if (!ctx_ || finished_) return std::unexpected(std::string("the segment file is closed"));
  // Decode time is preferred because it does not go backwards from packet to packet.
  const auto at = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
  // Both sides are in units of 1/den_ s: kFragmentMs of 1,000 would be den_ units. The fragment is
  // closed before this packet is written, so the packet opens the next one.
  if (fragment_from_ && at - *fragment_from_ >= kFragmentMs * den_ / 1000)
    if (auto flushed = flush_fragment(); !flushed) return flushed;
  if (!fragment_from_) fragment_from_ = at;
  AVStream* st = ctx_->streams[0];
  packet.stream_index = 0;
  packet.duration = duration;
  // Changes the caller's packet: its times and the duration just set go from 1/den_ units to the
  // time base the muxer settled on.
  av_packet_rescale_ts(&packet, AVRational{1, static_cast<int>(den_)}, st->time_base);
  if (int rc = av_write_frame(ctx_, &packet); rc < 0) return std::unexpected(av_error_text(rc));
  return {};
}

std::expected<SegmentLabels, std::string> SegmentFile::finish() {
  if (!ctx_ || finished_) return std::unexpected(std::string("the segment file is closed"));
  // Set before any work, so a finish that fails cannot be run again and later writes are refused.
  finished_ = true;
  // What fails here leaves the fragments written before it; the close keeps those.
  auto flushed = flush_fragment();
  int rc = av_write_trailer(ctx_);
  // The file must be closed before close_segment_file works on it by path.
  int close_rc = avio_closep(&ctx_->pb);
  std::optional<std::string> fault;
  // The earliest fault is the one reported, since later ones may merely follow from it.
  if (!flushed) fault = flushed.error();
  else if (rc < 0) fault = av_error_text(rc);
  else if (close_rc < 0) fault = av_error_text(close_rc);
  auto closed = close_segment_file(path_);
  if (!closed) return std::unexpected(fault ? *fault + "; " + closed.error() : closed.error());
  // A fault alone does not fail the call: once close_segment_file has succeeded, the labels are
  // returned and the trouble is only logged.
  if (fault || closed->kept_fragmented)
    log::warn(log::kMediaTarget, "segment finished as far as it could be",
              {{"file", path_.filename().string()},
               {"error", fault.value_or("")},
               {"kept_fragmented", closed->kept_fragmented.value_or("")}});
  return closed->labels;
}

void SegmentFile::discard(std::unique_ptr<SegmentFile> file) {
  if (!file) return;
  auto path = file->path();
  // Closes the file before removing it, because Windows does not normally delete a file that is
  // still open. The path was copied first, as it goes with the object.
  file.reset();
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace tvl::media
