#pragma once
// The hardware survey: the display adapters with the hardware video encoders of their vendor, the
// total memory, the processor count and the current display mode, and the short adapter names
// that profiles and the status show. The app state keeps one survey from start on (empty until
// the hardware task has run).
// (A Windows build would read DXGI adapter descriptions, Media Foundation's hardware encoder
// transforms, the global memory status, the system information and the current display settings.)
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::capture {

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

struct Monitor {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  bool operator==(const Monitor&) const = default;
};

struct HardwareSurvey {
  std::vector<GpuInfo> gpus;  // enumeration order, one per distinct name, no software adapter
  double ram_gb = 0;              // GiB; 0 when unknown
  std::uint32_t cpu_threads = 0;  // at least 1 once surveyed; 0 in the empty survey
  Monitor monitor;                // all 0 when unknown
  bool operator==(const HardwareSurvey&) const = default;
};

enum class VideoCodec { H264, Hevc, Av1 };

// One adapter of the system's enumeration.
struct AdapterRecord {
  std::string name;
  std::uint32_t vendor_id = 0;  // PCI ids
  std::uint32_t device_id = 0;
  std::uint64_t dedicated_bytes = 0;
  bool software = false;  // a software rasterizer, never recorded with
  bool operator==(const AdapterRecord&) const = default;
};

// What the survey asks of the machine. Every query may fail; none blocks for ever.
class Hardware {
 public:
  virtual ~Hardware() = default;
  // Adapters in enumeration order; an entry whose description cannot be read is empty (it keeps
  // its index).
  virtual std::vector<std::optional<AdapterRecord>> adapters() = 0;
  // The vendor text of every hardware encoder of `codec` installed, in the system's order,
  // duplicates kept: "VEN_" and the PCI vendor id in hexadecimal ("VEN_10DE").
  virtual std::vector<std::string> encoder_vendor_texts(VideoCodec codec) = 0;
  virtual std::optional<std::uint64_t> total_memory_bytes() = 0;
  // Logical processors as the system reports them (0 when unknown).
  virtual std::uint32_t processor_count() = 0;
  // The current mode of the default display; none when it cannot be read.
  virtual std::optional<Monitor> display_mode() = 0;
};

// This machine: adapters from the DRM cards in `drm_root` named through the PCI id list, the
// hardware encoders libavcodec offers, sysinfo, and RandR when a display is reachable.
std::unique_ptr<Hardware> make_hardware(std::string drm_root = "/sys/class/drm",
                                        std::string pci_ids = "/usr/share/misc/pci.ids");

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
