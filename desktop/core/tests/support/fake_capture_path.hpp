#pragma once
// A capture path double: answers each start with a scripted outcome, records what it was asked,
// and hands out captures whose segments the test appends through their shared state.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/path.hpp"

namespace tvl::test {

class FakeCapturePath final : public capture::CapturePath {
 public:
  struct Call {
    std::string title;
    capture::RecordingConfig config;
    capture::RecordingProfile profile;
  };
  // The stop of a started capture answers the shared list in the order the test appended it.
  class Running final : public capture::RunningCapture {
   public:
    Running(std::shared_ptr<capture::RecorderShared> shared, std::string name, std::shared_ptr<int> stops)
        : shared_(std::move(shared)), name_(std::move(name)), stops_(std::move(stops)) {}
    ~Running() override { shared_->stop = true; }
    std::vector<capture::Segment> stop() override {
      ++*stops_;
      shared_->stop = true;
      return shared_->segments.get();
    }
    std::string encoder_name() const override { return name_; }

   private:
    std::shared_ptr<capture::RecorderShared> shared_;
    std::string name_;
    std::shared_ptr<int> stops_;
  };

  std::optional<capture::CaptureStartError> fail_with;
  std::string start_encoder = "libx264 (stand-in)";
  std::string running_encoder;  // what the running capture reports; empty: unknown
  std::vector<Call> calls;
  std::shared_ptr<capture::RecorderShared> last_shared;
  std::shared_ptr<int> stops = std::make_shared<int>(0);

  capture::CaptureStart start(std::string_view title, const capture::RecordingConfig& config,
                              const capture::RecordingProfile& profile) override {
    calls.push_back({std::string(title), config, profile});
    if (fail_with) return std::unexpected(*fail_with);
    last_shared = std::make_shared<capture::RecorderShared>();
    return capture::StartedCapture{std::make_unique<Running>(last_shared, running_encoder, stops), last_shared,
                                   start_encoder};
  }
};

}  // namespace tvl::test
