/*
 * Turns a hardware survey into the record that is sent, with its texts cleaned and cut and its
 * numbers bounded. The same record feeds both the identifying text and the request body, so a
 * caller can compare that text with the stored mark and send only when the content differs. The
 * mark is loaded first because its machine id goes into the report, and it is saved by a separate
 * call. No state is kept between calls.
 */
#include "capture/report.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "files/atomic.hpp"
#include "text/encode.hpp"
#include "text/unicode.hpp"

namespace tvl::capture {

namespace {

constexpr std::size_t kOsChars = 160;
constexpr std::size_t kProfileChars = 120;
constexpr std::size_t kNameChars = 80;
constexpr std::size_t kIdTextChars = 32;
// Written as 16 hexadecimal digits, the length `valid_machine_id` demands. Change both together,
// or a saved id would be refused at the next load and replaced.
constexpr std::size_t kMachineIdBytes = 8;
constexpr char kHex[] = "0123456789abcdef";

std::string_view vendor_word(GpuVendor v) {
  switch (v) {
    case GpuVendor::Nvidia: return "nvidia";
    case GpuVendor::Amd: return "amd";
    case GpuVendor::Intel: return "intel";
    case GpuVendor::Other: break;
  }
  return "other";
}

// High half of the byte first, so 0x3F gives "3f"; the output is twice as long as the input.
std::string hex(const unsigned char* p, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += {kHex[p[i] >> 4], kHex[p[i] & 15]};
  return out;
}

bool valid_machine_id(std::string_view id) {
  return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) { return text::hex_digit(c) >= 0; });
}

std::string new_machine_id() {
  unsigned char bytes[kMachineIdBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device rd;  // the older system source
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  return hex(bytes, sizeof bytes);
}

// Decodes one UTF-8 sequence of valid text; answers the code point and moves `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The first byte alone gives the length, which holds only because the caller has repaired the
  // text and starts at a sequence boundary. Example: C3 A9 has length 2, leaving 3 from the first
  // byte and 0x29 from the second, so (3 << 6) | 0x29 = 0xE9.
  int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

// Repair comes first, since the decoding below relies on valid UTF-8. The limit counts code
// points, not bytes, so a cut never splits a character.
std::string trim_report_text(std::string_view text, std::size_t n) {
  const auto valid = text::replace_invalid_utf8(text);
  const auto trimmed = text::trim_unicode(valid);
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < trimmed.size() && count < n;) {
    const std::size_t from = i;
    const char32_t cp = next_code_point(trimmed, i);
    // Dropped characters don't count towards `n`. `i` has already moved past them, so the loop
    // still advances.
    if (cp < 32 || (cp >= 127 && cp <= 159)) continue;
    out.append(trimmed.substr(from, i - from));
    ++count;
  }
  return out;
}

HardwareReport build_hardware_report(const HardwareSurvey& survey, std::string_view machine_id,
                                     std::string_view app_version, std::string_view windows_version,
                                     std::string_view profile_label, std::optional<std::string_view> encoder_in_use,
                                     std::optional<double> fps_cost) {
  HardwareReport r;
  r.app_version = std::string(app_version);
  r.pc = std::string(machine_id);
  r.os = trim_report_text(windows_version, kOsChars);
  r.profile = trim_report_text(profile_label, kProfileChars);
  if (encoder_in_use)
    if (auto e = trim_report_text(*encoder_in_use, kNameChars); !e.empty()) r.encoder_in_use = std::move(e);
  // NaN and infinities leave the field unset. Others are clamped, then rounded to hundredths:
  // 0.1267 becomes 12.67, then 13, then 0.13, and 1.7 becomes 1. The rounding also keeps tiny
  // changes in the measurement from altering the report's identifying text.
  if (fps_cost && std::isfinite(*fps_cost)) r.fps_cost = std::round(std::clamp(*fps_cost, -1.0, 1.0) * 100) / 100;
  for (std::size_t i = 0; i < survey.gpus.size() && i < kMaxReportGpus; ++i) {
    const auto& g = survey.gpus[i];
    GpuEntry e{std::string(vendor_word(g.vendor)), trim_report_text(g.name, kNameChars), g.vram_mb, {}};
    if (g.h264) e.encoders.push_back("h264");
    if (g.hevc) e.encoders.push_back("hevc");
    if (g.av1) e.encoders.push_back("av1");
    r.gpus.push_back(std::move(e));
  }
  r.cpu_threads = survey.cpu_threads;
  const double ram = std::round(survey.ram_gb);
  // Written as !(ram > 0) so that NaN gives 0 along with zero and negatives. The upper bound is
  // tested before the cast because converting a double out of range is undefined.
  r.ram_gb = !(ram > 0) ? 0 : ram >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(ram);
  r.monitor = {survey.monitor.width, survey.monitor.height, survey.monitor.refresh_hz};
  return r;
}

// Hashes the whole record, machine id and fps cost included, so a change in any encoded field
// gives a new text. SHA-256 gives 64 digits, of which the first half is kept.
std::string hardware_report_text(const HardwareReport& report) {
  const auto compact = json::write_compact(json::encode(report));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(compact.data(), compact.size(), digest, &n, EVP_sha256(), nullptr);
  return hex(digest, n).substr(0, kIdTextChars);
}

json::Json hardware_report_json(const HardwareReport& report) {
  auto j = json::parse(json::write_compact(json::encode(report)));
  return j ? std::move(*j) : json::Json::object();
}

HardwareMark load_hardware_mark(const std::filesystem::path& file) {
  HardwareMark mark;
  if (auto bytes = files::read_state(file))
    if (auto m = json::decode_text<HardwareMark>(*bytes)) mark = std::move(*m);
  // A file that can't be read or decoded leaves `pc` empty, which fails this check too, so all
  // failures take the path below. `last` goes with the bad id, so the next report counts as not
  // yet accepted.
  if (valid_machine_id(mark.pc)) return mark;
  return {new_machine_id(), ""};
}

std::expected<void, files::StoreError> save_hardware_mark(const HardwareMark& mark, const std::filesystem::path& file) {
  auto saved = files::save(file, [&] { return json::write_pretty(json::encode(mark)); });
  if (!saved) return std::unexpected(files::StoreError{files::StoreError::Kind::Io, saved.error()});
  return {};
}

}  // namespace tvl::capture
