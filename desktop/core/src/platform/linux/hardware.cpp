// The hardware survey's facts on Linux: DRM cards under /sys/class/drm named through the PCI id
// list, the hardware encoders libavcodec offers, sysinfo, and RandR under a display.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>

#include "platform/factories.hpp"
#include "platform/hardware.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}
// Last: Xlib defines short macros (Status, None, Bool).
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tvl::platform {

namespace {

namespace fs = std::filesystem;

// Display drivers that only scan out a framebuffer the processor draws: never an encoder.
const std::set<std::string> kSoftwareDrivers{"simpledrm", "vkms", "vgem", "efifb", "bochs-drm"};
// A sysfs value is a short line; nothing longer is read.
constexpr std::size_t kMaxSysfsValue = 256;

std::optional<std::string> read_line(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  char buf[kMaxSysfsValue];
  in.read(buf, sizeof buf);
  std::string line(buf, static_cast<std::size_t>(in.gcount()));
  line.resize(std::min(line.find('\n'), line.size()));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

template <class T>
std::optional<T> read_number(const fs::path& file, int base) {
  auto line = read_line(file);
  if (!line) return std::nullopt;
  std::string_view v = *line;
  if (base == 16 && (v.starts_with("0x") || v.starts_with("0X"))) v.remove_prefix(2);
  T n{};
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
  if (ec != std::errc{} || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return n;
}

// The number of a "card<N>" entry; none for connectors ("card0-HDMI-A-1") and other entries.
std::optional<unsigned> card_number(const std::string& name) {
  if (!name.starts_with("card") || name.size() == 4) return std::nullopt;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(name.data() + 4, name.data() + name.size(), n);
  if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return n;
}

// "Advanced Micro Devices, Inc. [AMD/ATI]" -> "AMD"; "NVIDIA Corporation" -> "NVIDIA".
std::string vendor_word(std::string_view vendor) {
  if (auto open = vendor.rfind('['); open != std::string_view::npos) {
    auto inner = vendor.substr(open + 1);
    return std::string(inner.substr(0, inner.find_first_of("/]")));
  }
  return std::string(vendor.substr(0, vendor.find(' ')));
}

// "GA106 [GeForce RTX 3060]" -> "GeForce RTX 3060".
std::string device_words(std::string_view device) {
  auto open = device.rfind('[');
  auto close = device.rfind(']');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open)
    return std::string(device.substr(open + 1, close - open - 1));
  return std::string(device);
}

std::string hex4(std::uint32_t v) {
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
  std::string s(buf, end);
  while (s.size() < 4) s.insert(s.begin(), '0');
  return s;
}

// The adapter's name from the PCI id list: vendor word and device name, as a system's adapter
// description reads ("NVIDIA GeForce RTX 3060"); the bare ids when the list does not know them.
std::string adapter_name(const fs::path& pci_ids, std::uint32_t vendor, std::uint32_t device) {
  std::string fallback = "PCI " + hex4(vendor) + ":" + hex4(device);
  std::ifstream in(pci_ids);
  if (!in) return fallback;
  std::string vendor_key = hex4(vendor), device_key = hex4(device);
  std::string line, vendor_name;
  bool in_vendor = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (in_vendor) break;
      if (line.starts_with(vendor_key + "  ")) {
        in_vendor = true;
        vendor_name = line.substr(6);
      }
      continue;
    }
    if (in_vendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device_key) == 0 && line.compare(5, 2, "  ") == 0)
      return vendor_word(vendor_name) + " " + device_words(line.substr(7));
  }
  return in_vendor ? vendor_word(vendor_name) + " " + fallback : fallback;
}

// libavcodec's hardware encoders of each vendor for one codec; "vaapi" stands for every adapter
// with a render node.
struct VendorEncoder {
  const char* suffix;
  std::uint32_t vendor;  // 0: the vendors of the adapters that can render
};
constexpr VendorEncoder kVendorEncoders[] = {
    {"_nvenc", 0x10DE}, {"_amf", 0x1002}, {"_qsv", 0x8086}, {"_vaapi", 0},
};

const char* codec_prefix(VideoCodec c) {
  switch (c) {
    case VideoCodec::H264: return "h264";
    case VideoCodec::Hevc: return "hevc";
    case VideoCodec::Av1: return "av1";
  }
  return "h264";
}

class LinuxHardware final : public Hardware {
 public:
  LinuxHardware(fs::path drm_root, fs::path pci_ids) : drm_root_(std::move(drm_root)), pci_ids_(std::move(pci_ids)) {}

  std::vector<std::optional<AdapterRecord>> adapters() override {
    std::vector<std::pair<unsigned, fs::path>> cards;
    std::error_code ec;
    fs::directory_iterator it(drm_root_, ec), end;
    for (; !ec && it != end; it.increment(ec))
      if (auto n = card_number(it->path().filename().string())) cards.emplace_back(*n, it->path());
    std::sort(cards.begin(), cards.end());
    std::vector<std::optional<AdapterRecord>> out;
    for (const auto& [n, card] : cards) out.push_back(read_card(card));
    return out;
  }

  std::vector<std::string> encoder_vendor_texts(VideoCodec codec) override {
    std::vector<std::string> texts;
    for (const auto& e : kVendorEncoders) {
      std::string name = std::string(codec_prefix(codec)) + e.suffix;
      if (!avcodec_find_encoder_by_name(name.c_str())) continue;
      if (e.vendor != 0) {
        texts.push_back("VEN_" + hex4(e.vendor));
        continue;
      }
      for (auto vendor : render_vendors()) texts.push_back("VEN_" + hex4(vendor));
    }
    return texts;
  }

  std::optional<std::uint64_t> total_memory_bytes() override {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.totalram) * std::max<std::uint32_t>(info.mem_unit, 1);
  }

  std::uint32_t processor_count() override {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::uint32_t>(n) : 0;
  }

  std::optional<Monitor> display_mode() override {
    Display* d = XOpenDisplay(nullptr);  // none without a reachable display
    if (!d) return std::nullopt;
    std::optional<Monitor> mode;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(d, &event_base, &error_base)) {
      if (XRRScreenConfiguration* conf = XRRGetScreenInfo(d, DefaultRootWindow(d))) {
        Rotation rotation = 0;
        SizeID current = XRRConfigCurrentConfiguration(conf, &rotation);
        int count = 0;
        XRRScreenSize* sizes = XRRConfigSizes(conf, &count);
        if (sizes && current < count) {
          short rate = XRRConfigCurrentRate(conf);
          mode = Monitor{static_cast<std::uint32_t>(std::max(sizes[current].width, 0)),
                         static_cast<std::uint32_t>(std::max(sizes[current].height, 0)),
                         static_cast<std::uint32_t>(std::max<short>(rate, 0))};
        }
        XRRFreeScreenConfigInfo(conf);
      }
    }
    XCloseDisplay(d);
    return mode;
  }

 private:
  std::optional<AdapterRecord> read_card(const fs::path& card) const {
    auto device_dir = card / "device";
    auto vendor = read_number<std::uint32_t>(device_dir / "vendor", 16);
    auto device = read_number<std::uint32_t>(device_dir / "device", 16);
    if (!vendor || !device) return std::nullopt;
    AdapterRecord a;
    a.vendor_id = *vendor;
    a.device_id = *device;
    a.name = adapter_name(pci_ids_, *vendor, *device);
    a.dedicated_bytes = read_number<std::uint64_t>(device_dir / "mem_info_vram_total", 10).value_or(0);
    std::error_code ec;
    auto driver = fs::read_symlink(device_dir / "driver", ec);
    a.software = !ec && kSoftwareDrivers.contains(driver.filename().string());
    return a;
  }

  // The vendors of the cards that have a render node, once each.
  std::vector<std::uint32_t> render_vendors() const {
    std::vector<std::uint32_t> vendors;
    std::error_code ec;
    fs::directory_iterator it(drm_root_, ec), end;
    std::vector<fs::path> nodes;
    for (; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("renderD")) nodes.push_back(it->path());
    std::sort(nodes.begin(), nodes.end());
    for (const auto& node : nodes) {
      auto vendor = read_number<std::uint32_t>(node / "device" / "vendor", 16);
      if (vendor && std::find(vendors.begin(), vendors.end(), *vendor) == vendors.end()) vendors.push_back(*vendor);
    }
    return vendors;
  }

  fs::path drm_root_;
  fs::path pci_ids_;
};

}  // namespace

std::unique_ptr<Hardware> make_hardware(std::string drm_root, std::string pci_ids) {
  return std::make_unique<LinuxHardware>(std::move(drm_root), std::move(pci_ids));
}

}  // namespace tvl::platform
