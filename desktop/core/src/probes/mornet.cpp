#include "probes/mornet.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace tvl::probes {

namespace {
constexpr std::uint64_t kDefaultSeconds = 30;
}

std::uint64_t parse_seconds(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefaultSeconds;
  std::uint64_t n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return kDefaultSeconds;
    auto d = static_cast<std::uint64_t>(ch - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return kDefaultSeconds;
    n = n * 10 + d;
  }
  return n;
}

MornetArgs parse_mornet_args(const std::vector<std::string>& argv) {
  MornetArgs a;
  if (argv.size() > 1) a.out = argv[1];
  if (argv.size() > 2) a.seconds = parse_seconds(argv[2]);
  for (const auto& arg : argv) {
    if (arg == "--off") a.off = true;
    if (arg == "--clip") a.clip = true;
  }
  return a;
}

std::uint32_t interval_us(std::chrono::steady_clock::duration d) {
  if (d <= std::chrono::steady_clock::duration::zero()) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  return us >= static_cast<std::int64_t>(kMax) ? kMax : static_cast<std::uint32_t>(us);
}

void on_meter_frame(MeterState& state, std::optional<std::chrono::steady_clock::time_point>& previous,
                    std::chrono::steady_clock::time_point now) {
  if (previous) {
    std::lock_guard lock(state.mutex);
    state.intervals.push_back(interval_us(now - *previous));
  }
  previous = now;
  state.frames.fetch_add(1);
}

double percentile_ms(const std::vector<std::uint32_t>& sorted, double q) {
  double i = std::round(q * (static_cast<double>(sorted.size()) - 1.0));
  if (i < 0) i = 0;
  auto index = static_cast<std::size_t>(i);
  if (index >= sorted.size()) return 0.0;
  return sorted[index] / 1000.0;
}

std::string report_json(const MornetReport& r) {
  nlohmann::json j = nlohmann::json::object();
  j["arm"] = r.off ? "off" : "on";
  j["frametimeMsP50"] = percentile_ms(r.sorted_intervals, 0.5);
  j["frametimeMsP95"] = percentile_ms(r.sorted_intervals, 0.95);
  j["frametimeMsP99"] = percentile_ms(r.sorted_intervals, 0.99);
  j["presentedFps"] = static_cast<double>(r.frames) / r.seconds;
  j["seconds"] = r.seconds;
  if (r.recorder) {
    j["bytes"] = r.recorder->bytes;
    j["error"] = r.recorder->error ? nlohmann::json(*r.recorder->error) : nlohmann::json(nullptr);
    j["recordedFps"] = static_cast<double>(r.recorder->frames) / r.seconds;
    j["recordedFrames"] = r.recorder->frames;
    j["segments"] = r.recorder->segments;
  }
  if (r.clip) {
    auto& c = j["clip"] = nlohmann::json::object();
    if (r.clip->error) {
      c["error"] = *r.clip->error;
    } else {
      c["bytes"] = r.clip->bytes;
      c["path"] = r.clip->path;
      c["renderMs"] = r.clip->render_ms;
    }
  }
  return j.dump();
}

}  // namespace tvl::probes
