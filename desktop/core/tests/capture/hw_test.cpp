// The hardware survey over a fixture machine, the vendor texts of encoders, the short adapter
// names, and the Linux facts read from a DRM tree made by the test.
#include <gtest/gtest.h>

#include <fstream>

#include "capture/hw.hpp"
#include "capture/profile.hpp"
#include "platform/factories.hpp"
#include "support/case_name.hpp"
#include "support/fixture_hardware.hpp"
#include "support/temp_dir.hpp"

namespace tvl::capture {
namespace {

using test::adapter;
using test::FixtureHardware;

struct VendorCase {
  const char* name;
  std::uint32_t id;
  GpuVendor vendor;
};

class VendorIds : public testing::TestWithParam<VendorCase> {};
TEST_P(VendorIds, MapToTheirVendor) { EXPECT_EQ(gpu_vendor(GetParam().id), GetParam().vendor); }
// AMD has two ids, 0x1002 for graphics and 0x1022 for processors, and both must map to the same
// vendor. Unlisted ids, zero included, become Other.
INSTANTIATE_TEST_SUITE_P(Table, VendorIds,
                         testing::Values(VendorCase{"nvidia", 0x10DE, GpuVendor::Nvidia},
                                         VendorCase{"amd graphics", 0x1002, GpuVendor::Amd},
                                         VendorCase{"amd processors", 0x1022, GpuVendor::Amd},
                                         VendorCase{"intel", 0x8086, GpuVendor::Intel},
                                         VendorCase{"microsoft basic", 0x1414, GpuVendor::Other},
                                         VendorCase{"zero", 0, GpuVendor::Other}),
                         test::NameOfCase{});

// An id of nullopt means the text must be refused, which differs from a text that reads as zero.
struct TextCase {
  const char* name;
  const char* text;
  std::optional<std::uint32_t> id;
};

class VendorTexts : public testing::TestWithParam<TextCase> {};
TEST_P(VendorTexts, ReadOrRefused) { EXPECT_EQ(parse_vendor_text(GetParam().text), GetParam().id); }
// The prefix is matched with its case, while the hex digits may be in either case and may follow
// one plus sign. Leading zeros are harmless, so the limit is on the value and not the length:
// eight digits fit in 32 bits, but 123456789 has nine significant ones and is refused, as are a
// missing number and trailing letters.
INSTANTIATE_TEST_SUITE_P(Table, VendorTexts,
                         testing::Values(TextCase{"plain", "VEN_10DE", 0x10DE},
                                         TextCase{"lower and plus", "VEN_+10de", 0x10DE},
                                         TextCase{"leading zeros", "VEN_000010DE", 0x10DE},
                                         TextCase{"prefix only", "VEN_", std::nullopt},
                                         TextCase{"minus", "VEN_-10DE", std::nullopt},
                                         TextCase{"trailing letter", "VEN_10DEX", std::nullopt},
                                         TextCase{"above 32 bits", "VEN_123456789", std::nullopt},
                                         TextCase{"lone plus", "VEN_+", std::nullopt},
                                         TextCase{"other prefix", "ven_10DE", std::nullopt}),
                         test::NameOfCase{});

TEST(Survey, AdaptersDeduplicatedSoftwareSkippedEncodersByVendor) {
  FixtureHardware hw;
  hw.adapter_list = {adapter("AMD Radeon RX 6600", 0x1002, 8192),
                     std::nullopt,  // unreadable: skipped, keeps its index
                     adapter("AMD Radeon RX 6600", 0x1002, 8192),
                     adapter("Microsoft Basic Render Driver", 0x1414, 0, true),
                     adapter("Intel(R) UHD Graphics 620", 0x8086, 128),
                     adapter("Virtual Adapter", 0x1414, 256)};
  // The encoder names AMD by its processor id 0x1022 while the adapter carries 0x1002. They meet
  // only because both are mapped to a vendor before they are compared.
  hw.encoders[VideoCodec::H264] = {"VEN_1022", "VEN_10DE", "VEN_1414", "junk"};
  hw.encoders[VideoCodec::Hevc] = {"VEN_8086"};
  // 16 shifted left by 30 is 16 times 2^30 bytes, which must give exactly 16.0 below, so the
  // survey counts a gigabyte as 2^30.
  hw.memory_bytes = std::uint64_t{16} << 30;
  hw.processors = 12;
  hw.display = Monitor{2560, 1440, 144};

  auto s = survey_hardware(hw);
  // Of six entries, the unreadable one, the repeated Radeon and the software renderer drop out,
  // leaving three.
  ASSERT_EQ(s.gpus.size(), 3u);
  // The flags after the adapter index stand for H.264, HEVC and AV1. The H.264 list holds an AMD
  // id and the HEVC list only Intel's, so this card gets the first flag and the next one the
  // second.
  EXPECT_EQ(s.gpus[0], (GpuInfo{"AMD Radeon RX 6600", 8192, 0, true, false, false, GpuVendor::Amd}));
  // Index 4 is the position in the full adapter list, not among the kept ones. Renumbering after
  // the skips would make it point at another adapter.
  EXPECT_EQ(s.gpus[1], (GpuInfo{"Intel(R) UHD Graphics 620", 128, 4, false, true, false, GpuVendor::Intel}));
  // Another vendor never gets an encoder, even one listed under its own id.
  EXPECT_EQ(s.gpus[2], (GpuInfo{"Virtual Adapter", 256, 5, false, false, false, GpuVendor::Other}));
  EXPECT_DOUBLE_EQ(s.ram_gb, 16.0);
  EXPECT_EQ(s.cpu_threads, 12u);
  EXPECT_EQ(s.monitor, (Monitor{2560, 1440, 144}));
  // This list keeps raw ids in their listed order, including those with no matching adapter; only
  // the unreadable "junk" is left out.
  EXPECT_EQ(hardware_encoder_vendors(hw, VideoCodec::H264), (std::vector<std::uint32_t>{0x1022, 0x10DE, 0x1414}));
}

// A software renderer alone counts as no graphics card. The thread count still comes out as 1, so
// code that divides by it or sizes work from it never sees zero.
TEST(Survey, NothingReadableGivesTheEmptyMachineWithOneProcessor) {
  FixtureHardware hw;
  hw.adapter_list = {adapter("Microsoft Basic Render Driver", 0x1414, 0, true)};
  auto s = survey_hardware(hw);
  EXPECT_EQ(s, (HardwareSurvey{{}, 0, 1, {}}));
}

// The stand-in comes only where no adapter encodes H.264 in hardware, and the automatic profile
// then records video through it.
TEST(Survey, CpuStandinOnlyWithoutAHardwareH264Encoder) {
  HardwareSurvey none{{}, 16, 8, {}};
  offer_cpu_standin(none);
  ASSERT_EQ(none.gpus.size(), 1u);
  EXPECT_EQ(none.gpus[0], (GpuInfo{"CPU (libx264)", 0, 0, true, false, false, GpuVendor::Other}));
  auto profile = auto_profile(none);
  EXPECT_TRUE(profile.video);
  EXPECT_EQ(profile.gpu_name, "CPU (libx264)");
  EXPECT_EQ(profile.adapter_index, 0u);

  HardwareSurvey without{{GpuInfo{"Virtual Adapter", 256, 2, false, false, false, GpuVendor::Other}}, 16, 8, {}};
  offer_cpu_standin(without);
  ASSERT_EQ(without.gpus.size(), 2u);
  // The new index is one past the existing adapter's index 2. The list length would have given 1,
  // so gaps left by skipped adapters must not lead to an index that is already in use.
  EXPECT_EQ(without.gpus[1].adapter_index, 3u);
  EXPECT_EQ(auto_profile(without).gpu_name, "CPU (libx264)");

  HardwareSurvey with{{GpuInfo{"NVIDIA GeForce RTX 3060", 12288, 0, true, true, false, GpuVendor::Nvidia}}, 16, 8, {}};
  // A copy taken beforehand lets the whole survey be compared, which shows that nothing is added
  // or reordered when a hardware H.264 encoder exists.
  const auto before = with;
  offer_cpu_standin(with);
  EXPECT_EQ(with, before);
}

struct NameCase {
  const char* name;
  const char* full;
  const char* shortened;
};

class ShortNames : public testing::TestWithParam<NameCase> {};
TEST_P(ShortNames, DropVendorWords) { EXPECT_EQ(short_gpu_name(GetParam().full), GetParam().shortened); }
// Runs of spaces collapse and the ends are trimmed. The (TM) mark goes after Radeon but stays
// after Arc, and matching respects case. A name made only of vendor words becomes empty, so a
// caller must cope with an empty short name.
INSTANTIATE_TEST_SUITE_P(Table, ShortNames,
                         testing::Values(NameCase{"geforce", "NVIDIA GeForce RTX 3060", "RTX 3060"},
                                         NameCase{"spaced", "  NVIDIA   GeForce  GTX 1650  ", "GTX 1650"},
                                         NameCase{"radeon mark", "AMD Radeon(TM) Graphics", "Radeon Graphics"},
                                         NameCase{"radeon rx", "AMD Radeon(TM) RX 6600", "Radeon RX 6600"},
                                         NameCase{"intel uhd", "Intel(R) UHD Graphics 620", "UHD Graphics 620"},
                                         NameCase{"arc keeps tm", "Intel(R) Arc(TM) A770", "Arc(TM) A770"},
                                         NameCase{"case sensitive", "nvidia geforce", "nvidia geforce"},
                                         NameCase{"only vendor words", "NVIDIA GeForce", ""}),
                         test::NameOfCase{});

// Creates the parent folders first, because opening an output stream does not. The stream is a
// temporary destroyed at the end of its statement, so the text is flushed and the file closed
// before anything reads it.
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(LinuxHardware, CardsOfTheDrmTreeNamedThroughThePciList) {
  test::TempDir dir;
  auto drm = dir.path() / "drm";
  // card1 is created before card0, yet the result must begin with card0. The ids end in a newline,
  // as in sysfs, and must still parse.
  write(drm / "card1" / "device" / "vendor", "0x1002\n");
  write(drm / "card1" / "device" / "device", "0x73ff\n");
  // The memory size is a plain decimal number of bytes and is passed through unchanged. card0 has
  // no such file and gets 0.
  write(drm / "card1" / "device" / "mem_info_vram_total", "8573157376\n");
  write(drm / "card0" / "device" / "vendor", "0x10de\n");
  write(drm / "card0" / "device" / "device", "0x2503\n");
  write(drm / "card0-HDMI-A-1" / "status", "connected\n");  // a connector, not an adapter
  // This vendor is absent from the id list below, so the adapter is named by its numbers, "PCI
  // 1234:1111".
  write(drm / "card2" / "device" / "vendor", "0x1234\n");
  write(drm / "card2" / "device" / "device", "0x1111\n");
  std::filesystem::create_directories(dir.path() / "drivers" / "simpledrm");
  // The driver is known by the name of the folder the link points to. simpledrm drives no real
  // graphics hardware, so card2 must be marked as software.
  std::filesystem::create_directory_symlink(dir.path() / "drivers" / "simpledrm", drm / "card2" / "device" / "driver");
  std::filesystem::create_directories(drm / "card3");  // no device: unreadable
  // In the PCI list a vendor starts at the margin, a device has one tab and a subsystem two. The
  // expected names join a short vendor name with the text in the device's square brackets; the
  // two-tab line must not be taken for a device.
  write(dir.path() / "pci.ids",
        "# comment\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73ff  Navi 23 [Radeon RX 6600/6600 XT/6600M]\n"
        "10de  NVIDIA Corporation\n\t2503  GA106 [GeForce RTX 3060]\n\t\t1043 8813  sub-device\n");

  auto hw = platform::make_hardware((drm).string(), (dir.path() / "pci.ids").string());
  auto list = hw->adapters();
  // Four entries: the three readable cards and an empty one for card3, which keeps its place. The
  // HDMI connector folder adds none.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (AdapterRecord{"NVIDIA GeForce RTX 3060", 0x10DE, 0x2503, 0, false}));
  EXPECT_EQ(list[1], (AdapterRecord{"AMD Radeon RX 6600/6600 XT/6600M", 0x1002, 0x73FF, 8573157376, false}));
  EXPECT_EQ(list[2], (AdapterRecord{"PCI 1234:1111", 0x1234, 0x1111, 0, true}));
  EXPECT_EQ(list[3], std::nullopt);
  EXPECT_GE(hw->processor_count(), 1u);
  // Unreadable memory counts as 0 here and so fails the check; the real machine must report some.
  EXPECT_GT(hw->total_memory_bytes().value_or(0), 0u);
}

}  // namespace
}  // namespace tvl::capture
