/*
 * Turns a hardware survey into recording settings and lowers them on request. auto_profile picks
 * an adapter and a tier, profile_for_quality may replace the tier with the member's choice, and
 * step_down_profile gives the next cheaper profile from the current one. Sizes and rates come from
 * one tier table, where a higher index means less work. The functions keep no state, so the caller
 * holds the current profile.
 */
#include "capture/profile.hpp"

#include <array>

namespace tvl::capture {

namespace {

constexpr std::array<Tier, 4> kTiers{{
    {1080, 30, 12'000'000},
    {720, 60, 9'000'000},
    {720, 30, 6'000'000},
    {540, 30, 4'000'000},
}};
constexpr std::uint32_t kLowestVideoTier = 3;
constexpr std::uint32_t kTier720p30 = 2;

// Below these a machine records at the lowest tier.
constexpr std::uint64_t kMinVramMb = 1024;
constexpr std::uint64_t kMinIntelVramMb = 4096;
constexpr double kMinRamGb = 8;
constexpr std::uint32_t kMinCpuThreads = 4;

}  // namespace

Tier tier_row(std::uint32_t tier) { return kTiers[std::min(tier, kLowestVideoTier)]; }

RecordingProfile no_video_profile() { return RecordingProfile{"nenhum", "", false, 0, kNoVideoTier, 0, 0, 0, 0}; }

std::string_view encoder_label(GpuVendor v) {
  switch (v) {
    case GpuVendor::Nvidia: return "NVENC";
    case GpuVendor::Amd: return "AMF";
    case GpuVendor::Intel: return "Quick Sync";
    case GpuVendor::Other: return "GPU";
  }
  return "GPU";
}

std::uint32_t bitrate_for(std::uint32_t height, std::uint32_t fps) {
  std::uint32_t base = height >= 1080 ? 12'000'000 : height >= 720 ? 6'000'000 : 4'000'000;
  // 720 lines at 60 fps give 6 + 3 = 9 Mbit/s.
  return fps >= 60 ? base + base / 2 : base;
}

RecordingProfile build_profile(const GpuInfo& gpu, std::uint32_t tier) {
  auto row = tier_row(tier);
  return RecordingProfile{std::string(encoder_label(gpu.vendor)),
                          short_gpu_name(gpu.name),
                          true,
                          gpu.adapter_index,
                          tier,
                          row.height,
                          row.fps,
                          bitrate_for(row.height, row.fps),
                          kSegmentSeconds};
}

// The result points into `gpus`, so it is valid only while that vector lives unchanged.
const GpuInfo* preferred_adapter(const std::vector<GpuInfo>& gpus) {
  for (const auto& g : gpus)
    if (g.vram_mb >= kMinVramMb && (g.vram_mb >= kMinIntelVramMb || g.vendor != GpuVendor::Intel)) return &g;
  return gpus.empty() ? nullptr : &gpus.front();
}

RecordingProfile auto_profile(const HardwareSurvey& survey) {
  const GpuInfo* gpu = preferred_adapter(survey.gpus);
  // The preferred adapter is chosen by memory and vendor alone, so one without h264 gives way to
  // the first adapter that has it.
  if (!gpu || !gpu->h264) {
    gpu = nullptr;
    for (const auto& g : survey.gpus)
      if (g.h264 && !gpu) gpu = &g;
  }
  if (!gpu) return no_video_profile();
  // The limits apply to the adapter finally chosen: an Intel one with 2048 MB gets tier 3 even
  // when RAM and threads suffice.
  bool low = gpu->vram_mb < kMinVramMb || survey.ram_gb < kMinRamGb || survey.cpu_threads < kMinCpuThreads ||
             (gpu->vendor == GpuVendor::Intel && gpu->vram_mb < kMinIntelVramMb);
  return build_profile(*gpu, low ? kLowestVideoTier : kTier720p30);
}

RecordingProfile profile_for_quality(std::string_view quality, const RecordingProfile& automatic) {
  if (quality == "off") return no_video_profile();
  if (quality == "720p30") return tier_profile(automatic, kTier720p30);
  if (quality == "540p30") return tier_profile(automatic, kLowestVideoTier);
  return automatic;
}

RecordingProfile tier_profile(const RecordingProfile& automatic, std::uint32_t tier) {
  // A quality setting cannot bring video back on a machine whose automatic profile has none.
  if (!automatic.video) return automatic;
  auto p = automatic;
  auto row = tier_row(tier);
  p.video = true;
  p.tier = tier;
  p.height = row.height;
  p.fps = row.fps;
  p.bitrate = bitrate_for(row.height, row.fps);
  return p;
}

// Answers nothing when there is no video left to drop, or when the current adapter cannot be found
// to build a lower tier. Starting on preferred adapter 0 at tier 2 with a second h264 adapter 1,
// repeated calls give adapter 1 at tier 2, adapter 1 at tier 3, then no video.
std::optional<RecordingProfile> step_down_profile(const RecordingProfile& current, const std::vector<GpuInfo>& gpus) {
  if (!current.video) return std::nullopt;
  if (gpus.empty()) {
    if (current.tier + 1 > kLowestVideoTier) return no_video_profile();
    return std::nullopt;
  }
  const GpuInfo* preferred = preferred_adapter(gpus);
  const GpuInfo* other = nullptr;
  for (const auto& g : gpus) {
    if (g.h264 && g.adapter_index != current.adapter_index && &g != preferred) {
      other = &g;
      break;
    }
  }
  // The switch happens only from the preferred adapter; without that condition two adapters could
  // alternate and the tier would never fall. `other` being set means the list is not empty, so
  // `preferred` is not null here.
  if (other && preferred->adapter_index == current.adapter_index) return build_profile(*other, current.tier);
  if (current.tier + 1 > kLowestVideoTier) return no_video_profile();
  for (const auto& g : gpus)
    if (g.adapter_index == current.adapter_index) return build_profile(g, current.tier + 1);
  return std::nullopt;
}

std::string profile_label(const RecordingProfile& p) {
  if (!p.video) return std::string(kNoVideoLabel);
  return p.encoder_label + " · " + p.gpu_name + " · " + std::to_string(p.height) + "p" + std::to_string(p.fps);
}

}  // namespace tvl::capture
