#pragma once
// The hardware survey: the display adapters with the hardware video encoders of their vendor, the
// total memory, the processor count and the current display mode, and the short adapter names
// that profiles and the status show. The app state keeps one survey from start on (empty until
// the hardware task has run).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hardware.hpp"

namespace tvl::capture {

using platform::AdapterRecord;
using platform::Hardware;
using platform::Monitor;
using platform::VideoCodec;

// In this order; also the vendor index of the encoder label table.
enum class GpuVendor { Nvidia, Amd, Intel, Other };

// The vendor of a PCI vendor id.
GpuVendor gpu_vendor(std::uint32_t pci_vendor_id);
// "Nvidia", "Amd", "Intel", "Other".
std::string_view gpu_vendor_name(GpuVendor v);

struct GpuInfo {
  std::string name;  // as the system reports it, not shortened
  std::uint64_t vram_mb = 0;
  std::uint32_t adapter_index = 0;  // index in the system's adapter enumeration
  bool h264 = false;
  bool hevc = false;
  bool av1 = false;
  GpuVendor vendor = GpuVendor::Other;
  bool operator==(const GpuInfo&) const = default;
};

struct HardwareSurvey {
  std::vector<GpuInfo> gpus;  // enumeration order, one per distinct name, no software adapter
  double ram_gb = 0;              // GiB; 0 when unknown
  std::uint32_t cpu_threads = 0;  // at least 1 once surveyed; 0 in the empty survey
  Monitor monitor;                // all 0 when unknown
  bool operator==(const HardwareSurvey&) const = default;
};

// The PCI vendor id of a vendor text "VEN_<hex>" (one optional '+', at most 32 bits); none for
// any other text.
std::optional<std::uint32_t> parse_vendor_text(std::string_view text);
// The vendor ids of the hardware encoders of `codec`, one per encoder found, in order.
std::vector<std::uint32_t> hardware_encoder_vendors(Hardware& hw, VideoCodec codec);

// Never fails: each failing query leaves its part empty or zero (processors at least 1).
// Blocking; run it on a worker thread.
HardwareSurvey survey_hardware(Hardware& hw);

// The CPU stand-in of a hardware encoder as one more adapter: libx264 on the processor, of no GPU
// brand and without video memory of its own.
inline constexpr std::string_view kCpuStandinName = "CPU (libx264)";
// Adds the stand-in when no adapter of `survey` has a hardware H.264 encoder, so the automatic
// profile records video through it as it would on a graphics card; else leaves the survey as it is.
void offer_cpu_standin(HardwareSurvey& survey);

// "NVIDIA GeForce RTX 3060" -> "RTX 3060": the vendor words dropped, single spaces.
std::string short_gpu_name(std::string_view name);

}  // namespace tvl::capture
