#pragma once
// H.264 encoding and MP4 segment files. One encoder can feed many files in turn: every file starts
// at a key frame, so cuts that copy packets across a file boundary stay clean.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/segment_layout.hpp"
#include "media/size.hpp"

extern "C" {
struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
}

namespace tvl::media {

struct PacketDeleter {
  void operator()(AVPacket* p) const;
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

struct ParametersDeleter {
  void operator()(AVCodecParameters* p) const;
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

struct EncoderSettings {
  Size size;
  std::uint32_t fps = 30;
  std::uint32_t bitrate = 8'000'000;
  std::int64_t time_base_den = 30;  // pts unit 1/time_base_den s
};

// FFmpeg's text for an error code.
std::string av_error_text(int code);

// The software encoder's preset: the speed a recording made on the processor beside the game
// can keep on a busy machine, as the clip cutter's.
inline constexpr const char* kSoftwarePreset = "veryfast";

// The media a segment file's fragment holds while the file is open: a crash loses at most about
// this much, and what the encoder still held.
inline constexpr std::int64_t kFragmentMs = 1'000;

class H264Encoder {
 public:
  // A hardware encoder that opens on this machine, else libx264 (High, constant bit rate, zero
  // latency, `kSoftwarePreset`). NV12 input.
  static std::expected<std::unique_ptr<H264Encoder>, std::string> open(const EncoderSettings& s);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  const std::string& name() const { return name_; }
  std::int64_t time_base_den() const { return settings_.time_base_den; }
  std::uint32_t fps() const { return settings_.fps; }
  // A copy of the stream parameters (with the sequence headers) for a file's muxer.
  ParametersPtr parameters() const;

  // Encodes `frame` at `pts` (a key frame when `key`) and appends the packets that come out.
  std::expected<void, std::string> encode(AVFrame& frame, std::int64_t pts, bool key, std::vector<PacketPtr>& out);
  // Drains the encoder at the end of its stream.
  std::expected<void, std::string> flush(std::vector<PacketPtr>& out);

 private:
  H264Encoder(AVCodecContext* c, std::string name, EncoderSettings s) : ctx_(c), name_(std::move(name)), settings_(s) {}
  std::expected<void, std::string> drain(std::vector<PacketPtr>& out);

  AVCodecContext* ctx_;
  std::string name_;
  EncoderSettings settings_;
};

// One MP4 file with one H.264 stream, its header written when opened. While open it is written
// in fragments of `kFragmentMs` of media, each handed to the system whole and followed by the
// segment's labels, so whatever ends the process the file reads up to its last fragment; once
// finished it is the regular MP4 of one "mdat" and its "moov", its labels at the end. One caller
// at a time.
class SegmentFile {
 public:
  static std::expected<std::unique_ptr<SegmentFile>, std::string> open(const std::filesystem::path& path,
                                                                      const AVCodecParameters& params,
                                                                      std::int64_t time_base_den, std::uint32_t fps);
  ~SegmentFile();  // closes without finishing; the file stays as it is, its last fragment whole
  SegmentFile(const SegmentFile&) = delete;
  SegmentFile& operator=(const SegmentFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The labels of the segment's first frame and of its last frame written so far: the next
  // fragment carries them.
  void label(const SegmentLabels& labels) { labels_ = labels; }
  // Writes a packet whose times are in the encoder's unit; `duration` in the same unit. The
  // fragment buffered so far goes to the file first once it holds `kFragmentMs` of media.
  std::expected<void, std::string> write(AVPacket& packet, std::int64_t duration);
  // Completes the file as a regular MP4 (a full disk leaves it fragmented, as it plays; see
  // close_segment_file) and answers the labels of what it holds. A file that holds no whole
  // fragment is removed, and the error says why.
  std::expected<SegmentLabels, std::string> finish();
  // Closes and deletes the file, ignoring errors.
  static void discard(std::unique_ptr<SegmentFile> file);

 private:
  SegmentFile(AVFormatContext* c, std::filesystem::path p, std::int64_t den) : ctx_(c), path_(std::move(p)), den_(den) {}
  void close();
  // The buffered fragment written out, then the labels, and both handed to the system.
  std::expected<void, std::string> flush_fragment();

  AVFormatContext* ctx_;
  std::filesystem::path path_;
  std::int64_t den_;
  bool finished_ = false;
  SegmentLabels labels_;
  std::optional<std::int64_t> fragment_from_;  // the first buffered packet's time, encoder units
};

}  // namespace tvl::media
