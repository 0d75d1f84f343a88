#pragma once
// Opening a video file for the clip work: MP4 only, from the local file system only, with a
// deadline on every blocking read and a cap on the picture size, since segment files may be
// truncated or damaged and the work runs while the recording jobs wait for it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
}

namespace tvl::media {

// Bounds of one media job on outside files.
struct MediaLimits {
  std::chrono::seconds deadline{300};           // the whole job, reads included
  std::uint64_t max_pixels = 4096ull * 2304ull;  // per picture of an input
  std::uint64_t max_frames = 200'000;           // frames decoded by one job
};

struct Deadline {
  std::chrono::steady_clock::time_point until;
  bool passed() const { return std::chrono::steady_clock::now() > until; }
};

struct FrameDeleter {
  void operator()(AVFrame* f) const;
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
struct MediaPacketDeleter {
  void operator()(AVPacket* p) const;
};
using MediaPacketPtr = std::unique_ptr<AVPacket, MediaPacketDeleter>;

// One opened video file: its first video stream and a decoder for it.
class VideoInput {
 public:
  static std::expected<std::unique_ptr<VideoInput>, std::string> open(const std::filesystem::path& path,
                                                                      const MediaLimits& limits,
                                                                      const Deadline* deadline);
  ~VideoInput();
  VideoInput(const VideoInput&) = delete;
  VideoInput& operator=(const VideoInput&) = delete;

  // Length of the stream's media in microseconds.
  std::int64_t duration_us() const { return duration_us_; }
  // Nominal length of one frame in microseconds (from the stream's frame rate, else 30 fps).
  std::int64_t frame_us() const { return frame_us_; }
  // Positions the file at the key frame at or before `us` and empties the decoder.
  std::expected<void, std::string> seek(std::int64_t us);
  // The next decoded frame with its time in microseconds from the stream's start; none at the end.
  // Fails on a read or decode error, on a frame larger than the limit, past the frame cap or the
  // deadline.
  std::expected<std::optional<std::pair<FramePtr, std::int64_t>>, std::string> next_frame();

 private:
  VideoInput() = default;
  std::string where() const;

  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  int stream_ = -1;
  std::int64_t start_pts_ = 0;
  std::int64_t duration_us_ = 0;
  std::int64_t frame_us_ = 33'333;
  std::uint64_t frames_ = 0;
  bool draining_ = false;
  bool done_ = false;
  MediaLimits limits_;
  const Deadline* deadline_ = nullptr;
  std::string path_;
};

// An MP4 file of the local file system opened for its packets (the MP4 family of demuxers and
// plain files only, every blocking read under `deadline`); the caller closes it with
// avformat_close_input. The error is FFmpeg's text.
std::expected<AVFormatContext*, std::string> open_mp4(const std::filesystem::path& path, const Deadline* deadline);

// FFmpeg's own console notes off for the process; every failure reaches the caller as a value.
void quiet_media_logs();
// The interrupt callback FFmpeg calls during blocking reads: true once the deadline passed.
int deadline_passed(void* deadline);

}  // namespace tvl::media
