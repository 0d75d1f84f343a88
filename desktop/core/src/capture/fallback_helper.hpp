#pragma once
// The window-capture and video-encoding helper of the fallback path, over libavdevice's X11 grab
// and libavcodec/libavformat: a capture session of one window on a thread of its own that calls a
// handler per frame and stops on a posted quit message, and a video encoder per output file with
// a background thread of its own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "media/h264.hpp"
#include "capture/nv12.hpp"
#include "capture/stop_signal.hpp"
#include "platform/desktop.hpp"

namespace tvl::capture {

struct HelperFrame {
  const std::uint8_t* pixels = nullptr;  // 8-bit BGRA rows
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::int64_t timestamp = 0;  // 100-ns units, monotonic
};

using FrameHandler = std::function<std::expected<void, std::string>(const HelperFrame&)>;

struct SessionSettings {
  std::shared_ptr<platform::Desktop> desktop;
  platform::WindowId window = 0;
  std::chrono::microseconds min_update_interval{16'666};
  FrameHandler on_frame;             // a failure ends the capture
  std::function<void()> on_closed;   // the window closed; the capture then ends
  // How long a start waits for the thread to begin its capture, and a stop for it to end; past
  // either the thread is left to end by itself (it shares only what it owns with the session).
  std::chrono::milliseconds start_limit{10'000};
  std::chrono::milliseconds stop_limit{5'000};
};

// The capture thread's message queue: it exists once the thread has started its capture.
class MessageQueue {
 public:
  enum class Post { Posted, NoQueueYet };
  Post post_quit();
  void open();
  bool quit_posted() const { return quit_.load(); }

 private:
  std::atomic<bool> open_{false};
  std::atomic<bool> quit_{false};
};

class CaptureSession {
 public:
  // Starts the capture thread and waits until it runs or has ended (its error then), at most the
  // start limit ("the capture thread did not start in time").
  static std::expected<std::unique_ptr<CaptureSession>, std::string> start(SessionSettings settings);
  ~CaptureSession();  // a session not stopped is stopped here
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  std::atomic<bool>& halt() { return state_->halt; }
  // Halts the frames, posts the quit message and joins the thread once it has ended, waiting at
  // most the stop limit; false when the thread was left to end by itself.
  bool stop();
  // Whether the capture thread has ended.
  bool ended() const { return state_->finished.load(); }

  struct State {
    std::atomic<bool> halt{false};
    std::atomic<bool> finished{false};
    MessageQueue queue;
    std::mutex mutex;  // guards started and error
    std::condition_variable cv;
    bool started = false;
    std::optional<std::string> error;
  };

 private:
  CaptureSession() = default;
  std::shared_ptr<State> state_;
  std::chrono::milliseconds stop_limit_{};
  std::thread thread_;  // the capture thread; owns the grab and calls the handlers
};

// A video encoder writing one MP4 file at the frames' even size; frames are converted on the
// caller's thread and encoded on the encoder's own thread.
class HelperVideoEncoder {
 public:
  static std::expected<std::unique_ptr<HelperVideoEncoder>, std::string> create(const std::filesystem::path& path,
                                                                                Size size, std::uint32_t fps,
                                                                                std::uint32_t bitrate,
                                                                                std::shared_ptr<StopSignal> hold = nullptr);
  ~HelperVideoEncoder();  // ends the thread; the file stays unfinished
  HelperVideoEncoder(const HelperVideoEncoder&) = delete;
  HelperVideoEncoder& operator=(const HelperVideoEncoder&) = delete;

  enum class Handed { Queued, Dropped };
  // Hands one frame over at `timestamp` (100 ns), with the segment's labels once it is written;
  // Dropped when the encoder is a whole pool of frames behind and the frame is given up. A frame
  // of another size is cropped or padded from the top-left onto black.
  std::expected<Handed, std::string> write(const HelperFrame& frame, std::int64_t timestamp,
                                           const media::SegmentLabels& labels);
  // The background thread's error once it has ended (joined then); none while it runs.
  std::optional<std::string> ended_error();
  // Ends the stream, waits for the thread and completes the file; the labels of what it holds.
  std::expected<media::SegmentLabels, std::string> finish();

  struct Queued {
    Nv12Frame frame;
    std::int64_t timestamp = 0;
    media::SegmentLabels labels;
  };
  struct Queue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Queued> frames;
    bool end = false;
    bool ended = false;
    std::optional<std::string> error;
  };

 private:
  HelperVideoEncoder() = default;
  void join();

  Size size_;
  std::shared_ptr<Nv12Pool> pool_;
  std::unique_ptr<Nv12Converter> converter_;
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<media::H264Encoder> encoder_;
  std::shared_ptr<media::SegmentFile> file_;
  std::thread thread_;  // encodes queued frames into file_; ends at the end of the stream
};

}  // namespace tvl::capture
