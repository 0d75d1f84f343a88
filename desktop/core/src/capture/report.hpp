#pragma once
// The hardware report: what machine the program records on, built from the hardware survey; its
// request body; the short text that identifies its content; and `hardware-report.json`, which
// keeps the machine id and the identifying text of the last report the site accepted.
//
//   auto mark = load_hardware_mark(data_dir / kHardwareMarkFile);
//   auto report = build_hardware_report(survey, mark.pc, version, windows, profile, encoder, cost);
//   if (hardware_report_text(report) != mark.last) { send hardware_report_json(report); on success
//     mark.last = hardware_report_text(report); save_hardware_mark(mark, path); }
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "capture/hw.hpp"
#include "files/store_error.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

namespace tvl::capture {

inline constexpr std::string_view kHardwareMarkFile = "hardware-report.json";

struct GpuEntry {
  std::string vendor;  // "nvidia", "amd", "intel" or "other"
  std::string name;
  std::uint64_t vram_mb = 0;
  std::vector<std::string> encoders;  // "h264", "hevc", "av1", in that order

  bool operator==(const GpuEntry&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("vendor", &GpuEntry::vendor), json::field("name", &GpuEntry::name),
                      json::field("vramMb", &GpuEntry::vram_mb), json::field("encoders", &GpuEntry::encoders)};
  }
};

struct HardwareReport {
  std::string kind = "hardware";
  std::string app_version;
  std::string os;
  std::string pc;  // the machine id
  std::vector<GpuEntry> gpus;  // at most 8
  std::uint32_t cpu_threads = 0;
  std::uint32_t ram_gb = 0;
  std::vector<std::uint32_t> monitor;  // width, height, refresh rate
  std::string profile;
  std::optional<std::string> encoder_in_use;
  std::optional<double> fps_cost;  // in [-1, 1], two decimals

  bool operator==(const HardwareReport&) const = default;
  static constexpr auto json_fields() {
    using json::field;
    using R = HardwareReport;
    return std::tuple{field("kind", &R::kind),         field("appVersion", &R::app_version),
                      field("os", &R::os),             field("pc", &R::pc),
                      field("gpus", &R::gpus),         field("cpuThreads", &R::cpu_threads),
                      field("ramGb", &R::ram_gb),      field("monitor", &R::monitor),
                      field("profile", &R::profile),   field("encoderInUse", &R::encoder_in_use),
                      field("fpsCost", &R::fps_cost)};
  }
};

inline constexpr std::size_t kMaxReportGpus = 8;

// White space trimmed, control characters dropped, the first `n` characters kept.
std::string trim_report_text(std::string_view text, std::size_t n);

// Pure. `os` and `profile` are cut to 160 and 120 characters, names and the encoder to 80.
HardwareReport build_hardware_report(const HardwareSurvey& survey, std::string_view machine_id,
                                     std::string_view app_version, std::string_view windows_version,
                                     std::string_view profile_label, std::optional<std::string_view> encoder_in_use,
                                     std::optional<double> fps_cost);
// The first 32 hexadecimal digits of the SHA-256 of the compact record: equal content, equal text.
std::string hardware_report_text(const HardwareReport& report);
// The request body, members of every object in ascending key order.
json::Json hardware_report_json(const HardwareReport& report);

struct HardwareMark {
  std::string pc;    // 16 hexadecimal digits
  std::string last;  // identifying text of the last accepted report; empty when none

  bool operator==(const HardwareMark&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field_or_default("pc", &HardwareMark::pc),
                      json::field_or_default("last", &HardwareMark::last)};
  }
};

// Always a mark: a missing or invalid file, or an invalid id, gives a new random machine id with
// an empty `last` (not written here).
HardwareMark load_hardware_mark(const std::filesystem::path& file);
// Indented JSON to the ".tmp" file beside it, then a rename.
std::expected<void, files::StoreError> save_hardware_mark(const HardwareMark& mark, const std::filesystem::path& file);

}  // namespace tvl::capture
