#pragma once
// The machine as the capture engine surveys it, and the capture settings a recording uses. The
// app state keeps one of each from start on: an empty survey until the hardware task has run, and
// the profile without video that an empty survey gives.
#include <cstdint>
#include <string>
#include <vector>

namespace tvl::capture {

enum class GpuVendor { Nvidia, Amd, Intel, Other };

struct GpuInfo {
  std::string name;
  std::uint64_t vram_mb = 0;
  std::uint32_t adapter_index = 0;
  bool h264 = false;
  bool hevc = false;
  bool av1 = false;
  GpuVendor vendor = GpuVendor::Other;
  bool operator==(const GpuInfo&) const = default;
};

struct Monitor {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  bool operator==(const Monitor&) const = default;
};

struct HardwareSurvey {
  std::vector<GpuInfo> gpus;
  double ram_gb = 0;             // GiB; 0 when unknown
  std::uint32_t cpu_threads = 0;  // 0 until surveyed
  Monitor monitor;
  bool operator==(const HardwareSurvey&) const = default;
};

struct RecordingProfile {
  std::string encoder_label;
  std::string gpu_name;
  bool video = false;
  std::uint32_t adapter_index = 0;
  std::uint32_t tier = 4;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;
  std::uint32_t segment_s = 0;
  bool operator==(const RecordingProfile&) const = default;
};

// Marks the moments only; what a machine without a usable adapter records.
inline RecordingProfile no_video_profile() { return RecordingProfile{"nenhum", "", false, 0, 4, 0, 0, 0, 0}; }

}  // namespace tvl::capture
