// Recording profiles: the tier table, the automatic choice, the quality setting and the step-down.
#include <gtest/gtest.h>

#include "capture/profile.hpp"
#include "support/case_name.hpp"

namespace tvl::capture {
namespace {

// The vendor is passed apart from the name, so no test relies on reading it from the text. The two
// flags after h264 stay false, so h264 alone decides whether an adapter here can encode.
GpuInfo gpu(std::string name, GpuVendor vendor, std::uint64_t vram_mb, std::uint32_t index, bool h264 = true) {
  return GpuInfo{std::move(name), vram_mb, index, h264, false, false, vendor};
}

struct TierCase {
  const char* name;
  std::uint32_t tier;
  std::uint32_t height, fps, bitrate;
};

// Each row builds from the same adapter, given index 1 rather than 0, so a profile that lost its
// adapter index would not match. Only the tier changes the numbers.
class Tiers : public testing::TestWithParam<TierCase> {};
TEST_P(Tiers, BuildTheTableRow) {
  const auto& c = GetParam();
  // The label loses its vendor words: "NVIDIA GeForce RTX 3060" becomes "RTX 3060". The tier is
  // kept as asked even when it is past the table, so tier 7 answers 540p30 at 4'000'000 but still
  // says 7.
  auto p = build_profile(gpu("NVIDIA GeForce RTX 3060", GpuVendor::Nvidia, 12288, 1), c.tier);
  EXPECT_EQ(p, (RecordingProfile{"NVENC", "RTX 3060", true, 1, c.tier, c.height, c.fps, c.bitrate, 20}));
}
INSTANTIATE_TEST_SUITE_P(Table, Tiers,
                         testing::Values(TierCase{"t0 1080p30", 0, 1080, 30, 12'000'000},
                                         TierCase{"t1 720p60", 1, 720, 60, 9'000'000},
                                         TierCase{"t2 720p30", 2, 720, 30, 6'000'000},
                                         TierCase{"t3 540p30", 3, 540, 30, 4'000'000},
                                         TierCase{"beyond reads row 3", 7, 540, 30, 4'000'000}),
                         test::NameOfCase{});

TEST(Profiles, LabelsByVendorAndBitRateRule) {
  EXPECT_EQ(encoder_label(GpuVendor::Nvidia), "NVENC");
  EXPECT_EQ(encoder_label(GpuVendor::Amd), "AMF");
  EXPECT_EQ(encoder_label(GpuVendor::Intel), "Quick Sync");
  EXPECT_EQ(encoder_label(GpuVendor::Other), "GPU");
  EXPECT_EQ(bitrate_for(1080, 60), 18'000'000u);
  EXPECT_EQ(bitrate_for(720, 59), 6'000'000u);
  EXPECT_EQ(bitrate_for(719, 60), 6'000'000u);
  // No video is a profile of its own, not an absent one: tier 4, one past the last table row, with
  // no adapter and every number zero.
  EXPECT_EQ(no_video_profile(), (RecordingProfile{"nenhum", "", false, 0, 4, 0, 0, 0, 0}));
  EXPECT_EQ(profile_label(no_video_profile()), "Só marcando os lances (sem vídeo)");
  EXPECT_EQ(profile_label(build_profile(gpu("NVIDIA GeForce RTX 3060", GpuVendor::Nvidia, 12288, 0), 2)),
            "NVENC · RTX 3060 · 720p30");
}

// One machine and the whole profile it should get. An empty adapter list is a valid input and
// leads to no video.
struct AutoCase {
  const char* name;
  std::vector<GpuInfo> gpus;
  double ram_gb;
  std::uint32_t threads;
  RecordingProfile expected;
};

class AutoProfiles : public testing::TestWithParam<AutoCase> {};
TEST_P(AutoProfiles, ChooseAdapterAndTier) {
  const auto& c = GetParam();
  // The monitor is left at its default, so the outcome rests on adapters, memory and threads
  // alone.
  EXPECT_EQ(auto_profile(HardwareSurvey{c.gpus, c.ram_gb, c.threads, {}}), c.expected);
}
// An adapter without h264 is passed over, even a preferred one. An Intel adapter with 2048 MB
// loses to an AMD one with 1024 MB, yet a small Intel adapter alone is still used, at tier 3. The
// same RTX 3060 gets tier 2 with 16 GB and 8 threads, but tier 3 once memory is 7.9 GB or threads
// are 3. No row expects tier 0 or 1.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoProfiles,
    testing::Values(
        AutoCase{"no adapter", {}, 32, 16, no_video_profile()},
        AutoCase{"no h264 anywhere", {gpu("NVIDIA GeForce RTX 3060", GpuVendor::Nvidia, 12288, 0, false)}, 32, 16,
                 no_video_profile()},
        AutoCase{"strong nvidia", {gpu("NVIDIA GeForce RTX 3060", GpuVendor::Nvidia, 12288, 0)}, 16, 8,
                 RecordingProfile{"NVENC", "RTX 3060", true, 0, 2, 720, 30, 6'000'000, 20}},
        AutoCase{"intel needs 4 GiB, amd preferred",
                 {gpu("Intel(R) Arc(TM) A380", GpuVendor::Intel, 2048, 0), gpu("AMD Radeon RX 560", GpuVendor::Amd, 1024, 1)},
                 16, 8, RecordingProfile{"AMF", "Radeon RX 560", true, 1, 2, 720, 30, 6'000'000, 20}},
        AutoCase{"small intel alone", {gpu("Intel(R) UHD Graphics 620", GpuVendor::Intel, 512, 0)}, 16, 8,
                 RecordingProfile{"Quick Sync", "UHD Graphics 620", true, 0, 3, 540, 30, 4'000'000, 20}},
        AutoCase{"preferred without h264, next with it",
                 {gpu("NVIDIA GeForce GTX 1650", GpuVendor::Nvidia, 4096, 0, false),
                  gpu("Intel(R) UHD Graphics 770", GpuVendor::Intel, 128, 1)},
                 16, 8, RecordingProfile{"Quick Sync", "UHD Graphics 770", true, 1, 3, 540, 30, 4'000'000, 20}},
        AutoCase{"big intel", {gpu("Intel(R) Arc(TM) A770", GpuVendor::Intel, 16384, 0)}, 16, 8,
                 RecordingProfile{"Quick Sync", "Arc(TM) A770", true, 0, 2, 720, 30, 6'000'000, 20}},
        AutoCase{"7.9 GB memory", {gpu("NVIDIA GeForce RTX 3060", GpuVendor::Nvidia, 12288, 0)}, 7.9, 8,
                 RecordingProfile{"NVENC", "RTX 3060", true, 0, 3, 540, 30, 4'000'000, 20}},
        AutoCase{"3 threads", {gpu("NVIDIA GeForce RTX 3060", GpuVendor::Nvidia, 12288, 0)}, 16, 3,
                 RecordingProfile{"NVENC", "RTX 3060", true, 0, 3, 540, 30, 4'000'000, 20}}),
    test::NameOfCase{});

// A fixed quality swaps the tier in either direction and keeps encoder, adapter and index:
// "720p30" lifts tier 3 to 2, "540p30" lowers 2 to 3. The match is exact, so "OFF" and "720P30"
// leave the profile as it was, and no setting brings video back to a machine that has none.
TEST(Profiles, QualitySettingBendsTheAutomaticProfile) {
  auto low = build_profile(gpu("AMD Radeon RX 560", GpuVendor::Amd, 1024, 3), 3);
  EXPECT_EQ(profile_for_quality("off", low), no_video_profile());
  EXPECT_EQ(profile_for_quality("720p30", low), (RecordingProfile{"AMF", "Radeon RX 560", true, 3, 2, 720, 30, 6'000'000, 20}));
  EXPECT_EQ(profile_for_quality("540p30", build_profile(gpu("AMD Radeon RX 560", GpuVendor::Amd, 1024, 3), 2)), low);
  for (const char* other : {"auto", "", "OFF", "720P30", "1080p60"}) EXPECT_EQ(profile_for_quality(other, low), low) << other;
  EXPECT_EQ(profile_for_quality("720p30", no_video_profile()), no_video_profile());
}

// An expected nullopt means there is no step to take, which differs from a step down to the
// no-video profile.
struct StepCase {
  const char* name;
  RecordingProfile current;
  std::vector<GpuInfo> gpus;
  std::optional<RecordingProfile> expected;
};

// The Nvidia adapter is the preferred one of this pair. Their indexes differ because a profile is
// tied to its adapter in the list by index.
const GpuInfo kNvidia = gpu("NVIDIA GeForce RTX 3060", GpuVendor::Nvidia, 12288, 0);
const GpuInfo kIntel = gpu("Intel(R) UHD Graphics 770", GpuVendor::Intel, 128, 1);

class StepDown : public testing::TestWithParam<StepCase> {};
TEST_P(StepDown, NextLowerProfile) {
  const auto& c = GetParam();
  EXPECT_EQ(step_down_profile(c.current, c.gpus), c.expected);
}
// With both adapters the load first leaves the preferred one at the same tier, Nvidia 2 to Intel
// 2, and only then drops the tier, Intel 2 to Intel 3. Tier 3 on the only adapter, or with an
// empty list, ends in no video. Tier 2 needs its adapter in the list: an empty list, or index 9
// where only 0 exists, gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Table, StepDown,
    testing::Values(StepCase{"no video stays", no_video_profile(), {kNvidia}, std::nullopt},
                    StepCase{"tier 2 to 3 on the only adapter", build_profile(kNvidia, 2), {kNvidia}, build_profile(kNvidia, 3)},
                    StepCase{"tier 3 to no video", build_profile(kNvidia, 3), {kNvidia}, no_video_profile()},
                    StepCase{"preferred moves to the other adapter", build_profile(kNvidia, 2), {kNvidia, kIntel},
                             build_profile(kIntel, 2)},
                    StepCase{"other adapter steps its tier", build_profile(kIntel, 2), {kNvidia, kIntel}, build_profile(kIntel, 3)},
                    StepCase{"empty list at tier 3", build_profile(kNvidia, 3), {}, no_video_profile()},
                    StepCase{"empty list at tier 2", build_profile(kNvidia, 2), {}, std::nullopt},
                    StepCase{"adapter gone", build_profile(gpu("X", GpuVendor::Amd, 2048, 9), 2), {kNvidia}, std::nullopt}),
    test::NameOfCase{});

}  // namespace
}  // namespace tvl::capture
