#pragma once
// What the hardware survey asks of the machine: the display adapters, the hardware video encoders
// installed, the total memory, the processor count and the current display mode.
// (A Windows build would read DXGI adapter descriptions, Media Foundation's hardware encoder
// transforms, the global memory status, the system information and the current display settings.)
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvl::platform {

struct Monitor {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  bool operator==(const Monitor&) const = default;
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

}  // namespace tvl::platform
