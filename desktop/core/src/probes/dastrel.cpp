/*
 * Turns a command line into one blocking recording run. The parsed arguments are laid over the
 * automatic profile, and run_dastrel takes the recorder through start, progress and stop. The
 * counters are read from the recorder's shared block while it runs; the segments come from stop,
 * so listing and clip cutting follow it. Waiting and elapsed time go through ProbeTime, so a
 * virtual clock can drive a run. Only a failed start changes the exit status; a failed cut is just
 * printed.
 */
#include "probes/dastrel.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "clips/timing.hpp"

namespace tvl::probes {

namespace {

// Decimal digits with one optional leading '+', within the type; none otherwise.
template <class T>
std::optional<T> read_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // The digit check comes first because from_chars would stop at a stray character and still
  // report success for the digits before it. A lone "+" is empty by now, and "++5" fails on its
  // second sign.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow lands here: 4294967296 read as 32-bit gives none, not a wrapped value.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// An index past the end gives an empty string, which read_unsigned turns into none, so callers
// need no size check.
std::string arg(const std::vector<std::string>& argv, std::size_t i) { return i < argv.size() ? argv[i] : std::string{}; }

// The format must take exactly one double. Text beyond 63 characters is cut to fit the buffer.
std::string fixed(double v, const char* format) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

// Positions are not shifted by flags: "--clip" as the third argument also becomes the output
// folder, so flags belong after the fifth. Seconds that are missing or not a number become 20, but
// an explicit 0 is kept.
DastrelArgs parse_dastrel_args(const std::vector<std::string>& argv) {
  DastrelArgs a;
  a.title = arg(argv, 1);
  a.seconds = read_unsigned<std::uint64_t>(arg(argv, 2)).value_or(20);
  if (argv.size() > 3) a.out = argv[3];
  if (argv.size() > 4) a.height = read_unsigned<std::uint32_t>(argv[4]);
  if (argv.size() > 5) a.fps = read_unsigned<std::uint32_t>(argv[5]);
  // The search ends at the first "--adapter" even when no valid number follows it; the adapter
  // then stays unset and a later one is not tried.
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] == "--adapter") {
      a.adapter = read_unsigned<std::uint32_t>(arg(argv, i + 1));
      break;
    }
  }
  for (const auto& s : argv) a.clip = a.clip || s == "--clip";
  return a;
}

void print_survey(std::ostream& out, const capture::HardwareSurvey& survey) {
  for (const auto& g : survey.gpus)
    out << "gpu #" << g.adapter_index << " " << capture::gpu_vendor_name(g.vendor) << " " << g.name << " " << g.vram_mb
        << " MB encoder=" << (g.h264 ? "true" : "false") << "\n";
  out << "cpu threads " << survey.cpu_threads << " ram " << one_decimal(survey.ram_gb) << " GB monitor ("
      << survey.monitor.width << ", " << survey.monitor.height << ", " << survey.monitor.refresh_hz << ")\n";
}

capture::RecordingProfile dastrel_profile(const capture::HardwareSurvey& survey, const DastrelArgs& args) {
  auto p = capture::auto_profile(survey);
  if (args.height) p.height = *args.height;
  if (args.fps) p.fps = *args.fps;
  // The number is matched against adapter_index, not the position in the list. A match also turns
  // video on, whatever the automatic profile chose; an unknown number leaves that choice standing.
  if (args.adapter) {
    for (const auto& g : survey.gpus) {
      if (g.adapter_index != *args.adapter) continue;
      p.video = true;
      p.adapter_index = g.adapter_index;
      p.encoder_label = std::string(capture::encoder_label(g.vendor));
      p.gpu_name = capture::short_gpu_name(g.name);
      break;
    }
  }
  // Must follow the height and rate overrides, or the bit rate would belong to the automatic
  // picture size.
  p.bitrate = capture::bitrate_for(p.height, p.fps);
  return p;
}

std::string debug_error(const std::optional<std::string>& error) {
  if (!error) return "None";
  std::string s = "Some(\"";
  for (unsigned char c : *error) {
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      case '\0': s += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          s += buf;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  return s + "\")";
}

// The special values are handled first because printf's spelling of them varies between platforms.
std::string one_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fixed(v, "%.1f");
}

namespace {

// A progress line every 5 s until `seconds` have passed: the frames, the rate, the frames skipped
// and the recorder's last error.
void print_progress(capture::RecorderShared& shared, std::uint64_t seconds, std::ostream& out, const ProbeTime& time) {
  auto begin = time.now();
  auto elapsed_s = [&] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(time.now() - begin).count());
  };
  std::uint64_t previous = 0;
  // Tested before each sleep, so the run lasts whole steps: 12 seconds gives three lines and ends
  // at about 15, and 0 gives none.
  while (elapsed_s() < seconds) {
    time.sleep(kProgressEvery);
    auto frames = shared.frames_taken.load();
    auto elapsed = elapsed_s();
    // The 5.0 is kProgressEvery in seconds, and the two must change together. Going from 600 to
    // 750 frames prints +30.0.
    double rate = static_cast<double>(frames - previous) / 5.0;
    auto skipped = shared.frames_early.load();
    char head[32];
    std::snprintf(head, sizeof head, "t=%3llu", static_cast<unsigned long long>(elapsed));
    shared.last_error.with([&](const std::optional<std::string>& error) {
      out << head << "s frames=" << frames << " (+" << one_decimal(rate) << " fps) skipped=" << skipped
          << " error=" << debug_error(error) << "\n";
    });
    previous = frames;
  }
}

// The recording but for 3 s at both ends, cut into clip.mp4 of the out folder: its size and the
// cut's time, or the failure.
void print_clip(const std::vector<capture::Segment>& segments, const std::string& folder, std::ostream& out,
                const ProbeTime& time) {
  auto path = std::filesystem::path(folder) / "clip.mp4";
  auto started_cut = time.now();
  // front and back need at least one segment, which the caller checks. A recording from 0 to 20000
  // ms is cut from 3000 to 17000.
  auto pieces = clips::overlapping_pieces(segments, segments.front().start_ms + kDastrelClipMarginMs,
                                          segments.back().end_ms - kDastrelClipMarginMs);
  auto cut = media::cut_clip(pieces, path);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(time.now() - started_cut).count();
  if (cut) {
    std::error_code ec;
    // The error_code form does not throw on a file system error; an unreadable size prints as 0.
    auto size = std::filesystem::file_size(*cut, ec);
    out << "clip " << *cut << " " << (ec ? 0 : size) << " bytes in " << took << " ms\n";
  } else {
    out << "clip failed: " << cut.error() << "\n";
  }
}

}  // namespace

int run_dastrel(const DastrelArgs& args, capture::Hardware& hardware, capture::CapturePath& gpu, std::ostream& out,
                const ProbeTime& time) {
  auto survey = capture::survey_hardware(hardware);
  print_survey(out, survey);
  // An empty survey does not end the run; the recorder is still started with the automatic
  // profile.
  if (survey.gpus.empty()) out << "no GPU found: recording through the stand-in encoder\n";
  auto profile = dastrel_profile(survey, args);
  out << "profile " << capture::profile_label(profile) << "\n";

  // The configuration keeps the probe's constants; a height or rate from the command line travels
  // in the profile alone.
  capture::RecordingConfig config{args.out, kDastrelSegmentMs, kDastrelFps, kDastrelBitrate};
  auto started = gpu.start(args.title, config, profile);
  if (!started) {
    out << "start failed: " << started.error().text() << "\n";
    return 1;
  }
  auto& shared = *started->shared;
  print_progress(shared, args.seconds, out, time);
  out << "encoder " << started->capture->encoder_name() << "\n";
  // The encoder name and this count are taken before stop and reset, while the recorder still
  // exists.
  auto frames = shared.frames_taken.load();
  auto segments = started->capture->stop();
  started->capture.reset();
  // With 0 seconds this gives NaN or infinity, which one_decimal prints as words.
  double avg = static_cast<double>(frames) / static_cast<double>(args.seconds);
  out << "frames " << frames << " avg " << one_decimal(avg) << " fps, segments " << segments.size() << "\n";
  for (const auto& s : segments) {
    std::error_code ec;
    auto size = std::filesystem::file_size(s.path, ec);
    out << "  " << s.path << " " << (s.end_ms - s.start_ms) << " ms " << (ec ? 0 : size) << " bytes\n";
  }
  // Without segments there is nothing to cut, and print_clip relies on this check.
  if (args.clip && !segments.empty()) print_clip(segments, args.out, out, time);
  return 0;
}

}  // namespace tvl::probes
