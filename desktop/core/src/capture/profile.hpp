#pragma once
// Recording profiles: the capture settings a recording uses (adapter, tier, size, rate, bit rate),
// chosen from the hardware survey, bent by the member's quality setting and stepped down when the
// game suffers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/hw.hpp"

namespace tvl::capture {

struct RecordingProfile {
  std::string encoder_label;  // "NVENC", "AMF", "Quick Sync", "GPU"; "nenhum" without video
  std::string gpu_name;       // short adapter name; empty without video
  bool video = false;
  std::uint32_t adapter_index = 0;
  std::uint32_t tier = 4;  // 0..3 a video tier, 4 no video
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;  // bit/s
  std::uint32_t segment_s = 0;
  bool operator==(const RecordingProfile&) const = default;
};

inline constexpr std::uint32_t kNoVideoTier = 4;
inline constexpr std::uint32_t kSegmentSeconds = 20;
inline constexpr std::string_view kNoVideoLabel = "Só marcando os lances (sem vídeo)";

struct Tier {
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;
};
// Rows 0..3: 1080p30, 720p60, 720p30, 540p30; a larger tier reads row 3.
Tier tier_row(std::uint32_t tier);

// Marks the moments only; what a machine without a usable adapter records.
RecordingProfile no_video_profile();
std::string_view encoder_label(GpuVendor v);
// 12 Mbit/s from 1080 lines, 6 from 720, else 4; half as much again from 60 fps.
std::uint32_t bitrate_for(std::uint32_t height, std::uint32_t fps);

RecordingProfile build_profile(const GpuInfo& gpu, std::uint32_t tier);
// The first adapter with 1 GiB (4 GiB when Intel), else the first one; none in an empty list.
const GpuInfo* preferred_adapter(const std::vector<GpuInfo>& gpus);
RecordingProfile auto_profile(const HardwareSurvey& survey);
// "off", "720p30", "540p30" (exact); anything else gives the automatic profile.
RecordingProfile profile_for_quality(std::string_view quality, const RecordingProfile& automatic);
RecordingProfile tier_profile(const RecordingProfile& automatic, std::uint32_t tier);
// The next lower profile: another adapter once, then a lower tier, then no video.
std::optional<RecordingProfile> step_down_profile(const RecordingProfile& current, const std::vector<GpuInfo>& gpus);

// "NVENC · RTX 3060 · 720p30", or the no-video text.
std::string profile_label(const RecordingProfile& profile);

}  // namespace tvl::capture
