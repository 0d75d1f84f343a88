/*
 * Runs ffprobe on the first video stream, has it print one key=value pair per line, and turns
 * those lines into a VideoFacts.
 */
#include "support/ffprobe.hpp"

#include <chrono>
#include <map>
#include <sstream>

#include "support/process.hpp"

namespace tvl::test {

std::optional<VideoFacts> probe_video(const std::filesystem::path& file) {
  // -count_packets makes ffprobe read through the stream, so the frame count comes from the
  // packets present and not from a header.
  Child probe("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                   "stream=codec_name,width,height,r_frame_rate,nb_read_packets,duration", "-of",
                                   "default=noprint_wrappers=1", file.string()});
  if (probe.wait(std::chrono::seconds(30)) != 0) return std::nullopt;
  std::map<std::string, std::string> kv;
  std::istringstream in(probe.output());
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  // A readable file without a video stream prints no codec, even when ffprobe exits with 0.
  if (!kv.contains("codec_name")) return std::nullopt;
  VideoFacts f;
  f.codec = kv["codec_name"];
  f.width = static_cast<std::uint32_t>(std::stoul(kv["width"]));
  f.height = static_cast<std::uint32_t>(std::stoul(kv["height"]));
  f.frame_rate = kv["r_frame_rate"];
  f.frames = std::stoull(kv["nb_read_packets"]);
  // ffprobe prints N/A for a duration it does not know, which std::stod would throw on.
  f.duration_s = kv["duration"] == "N/A" ? 0 : std::stod(kv["duration"]);
  return f;
}

}  // namespace tvl::test
