/*
 * Builds the hardware survey by asking a `Hardware` for encoders, adapters, memory, display mode
 * and processors, then matching encoders to adapters by vendor. Encoder vendors arrive as texts
 * and adapter vendors as PCI ids, and both are reduced to `GpuVendor` before they are compared.
 * `offer_cpu_standin` works on a finished survey, since it looks at the H.264 flags and adapter
 * indices set there.
 */
#include "capture/hw.hpp"

#include <algorithm>
#include <charconv>

namespace tvl::capture {

namespace {

constexpr double kBytesPerGib = 1024.0 * 1024.0 * 1024.0;

bool any_of_vendor(const std::vector<std::uint32_t>& ids, GpuVendor v) {
  for (auto id : ids)
    if (gpu_vendor(id) == v) return true;
  return false;
}

// The search resumes after the inserted text, so a replacement that contains part of `what` is not
// scanned again. `what` must not be empty, or the loop would never end.
void remove_all(std::string& s, std::string_view what, std::string_view with = {}) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

GpuVendor gpu_vendor(std::uint32_t id) {
  switch (id) {
    case 0x10DE: return GpuVendor::Nvidia;
    // AMD has two PCI vendor ids, and both lead to the same vendor.
    case 0x1002:
    case 0x1022: return GpuVendor::Amd;
    case 0x8086: return GpuVendor::Intel;
    default: return GpuVendor::Other;
  }
}

std::string_view gpu_vendor_name(GpuVendor v) {
  switch (v) {
    case GpuVendor::Nvidia: return "Nvidia";
    case GpuVendor::Amd: return "Amd";
    case GpuVendor::Intel: return "Intel";
    case GpuVendor::Other: return "Other";
  }
  return "Other";
}

std::optional<std::uint32_t> parse_vendor_text(std::string_view text) {
  constexpr std::string_view kPrefix = "VEN_";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  // `from_chars` accepts no plus sign, so one is dropped by hand: "VEN_+10DE" gives 0x10DE, while
  // a second plus makes the parse fail.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
  // The whole rest must be hex digits: "VEN_0x10DE" stops at the x and is refused, and
  // "VEN_1FFFFFFFF" is out of range for 32 bits.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return id;
}

std::vector<std::uint32_t> hardware_encoder_vendors(Hardware& hw, VideoCodec codec) {
  std::vector<std::uint32_t> ids;
  for (const auto& text : hw.encoder_vendor_texts(codec))
    if (auto id = parse_vendor_text(text)) ids.push_back(*id);
  return ids;
}

HardwareSurvey survey_hardware(Hardware& hw) {
  auto h264 = hardware_encoder_vendors(hw, VideoCodec::H264);
  auto hevc = hardware_encoder_vendors(hw, VideoCodec::Hevc);
  auto av1 = hardware_encoder_vendors(hw, VideoCodec::Av1);

  HardwareSurvey survey;
  auto adapters = hw.adapters();
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    // An empty entry is skipped but still counts in `i`, so `adapter_index` keeps matching the
    // enumeration.
    if (!adapters[i]) continue;
    const auto& a = *adapters[i];
    bool listed = false;
    for (const auto& g : survey.gpus) listed = listed || g.name == a.name;
    // Of adapters with the same name the first one stays, with its index.
    if (listed || a.software) continue;
    GpuInfo g;
    g.name = a.name;
    g.vendor = gpu_vendor(a.vendor_id);
    // `Other` lumps unrelated vendors together, so a match on it could credit an adapter with
    // another maker's encoder; its flags stay false.
    if (g.vendor != GpuVendor::Other) {
      g.h264 = any_of_vendor(h264, g.vendor);
      g.hevc = any_of_vendor(hevc, g.vendor);
      g.av1 = any_of_vendor(av1, g.vendor);
    }
    // Bytes to MiB, rounded down: 6442450944 becomes 6144.
    g.vram_mb = a.dedicated_bytes >> 20;
    g.adapter_index = static_cast<std::uint32_t>(i);
    survey.gpus.push_back(std::move(g));
  }
  if (auto bytes = hw.total_memory_bytes()) survey.ram_gb = static_cast<double>(*bytes) / kBytesPerGib;
  if (auto mode = hw.display_mode()) survey.monitor = *mode;
  survey.cpu_threads = std::max<std::uint32_t>(hw.processor_count(), 1);
  return survey;
}

void offer_cpu_standin(HardwareSurvey& survey) {
  std::uint32_t next_index = 0;
  for (const auto& g : survey.gpus) {
    if (g.h264) return;
    // One past the highest index seen: adapters 0 and 2 give 3, and an empty survey gives 0.
    next_index = std::max(next_index, g.adapter_index + 1);
  }
  GpuInfo standin;
  standin.name = std::string(kCpuStandinName);
  standin.adapter_index = next_index;  // after every adapter of the enumeration
  standin.h264 = true;
  standin.vendor = GpuVendor::Other;
  survey.gpus.push_back(std::move(standin));
}

std::string short_gpu_name(std::string_view name) {
  std::string s(name);
  remove_all(s, "NVIDIA");
  remove_all(s, "GeForce");
  remove_all(s, "AMD");
  remove_all(s, "Radeon(TM)", "Radeon");
  remove_all(s, "(R)");
  remove_all(s, "Intel");
  std::string out;
  std::size_t i = 0;
  // Rejoins the remaining words with single spaces, since the removals leave gaps: "NVIDIA GeForce
  // RTX 3060" is by now "  RTX 3060". A name made only of dropped words comes out empty.
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(s, start, i - start);
    }
  }
  return out;
}

}  // namespace tvl::capture
