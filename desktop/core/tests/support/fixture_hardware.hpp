#pragma once
// The hardware survey's facts as a fixture: adapters, encoder vendor texts, memory, processors and
// display mode set by the test.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/hw.hpp"

namespace tvl::test {

class FixtureHardware final : public capture::Hardware {
 public:
  std::vector<std::optional<capture::AdapterRecord>> adapter_list;
  std::map<capture::VideoCodec, std::vector<std::string>> encoders;
  std::optional<std::uint64_t> memory_bytes;
  std::uint32_t processors = 0;
  std::optional<capture::Monitor> display;

  std::vector<std::optional<capture::AdapterRecord>> adapters() override { return adapter_list; }
  std::vector<std::string> encoder_vendor_texts(capture::VideoCodec codec) override {
    auto it = encoders.find(codec);
    return it == encoders.end() ? std::vector<std::string>{} : it->second;
  }
  std::optional<std::uint64_t> total_memory_bytes() override { return memory_bytes; }
  std::uint32_t processor_count() override { return processors; }
  std::optional<capture::Monitor> display_mode() override { return display; }
};

// A survey adapter of `vendor_id` with `vram_mb` of dedicated memory.
inline capture::AdapterRecord adapter(std::string name, std::uint32_t vendor_id, std::uint64_t vram_mb,
                                      bool software = false) {
  return capture::AdapterRecord{std::move(name), vendor_id, 0, vram_mb << 20, software};
}

}  // namespace tvl::test
