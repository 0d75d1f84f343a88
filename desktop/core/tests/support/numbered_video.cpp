/*
 * Paints a frame's number into its picture as vertical stripes and reads it back by shrinking each
 * picture to one grey pixel per stripe. Both directions run ffmpeg as a child process, and a
 * failed or overlong run becomes a false or empty answer.
 */
#include "support/numbered_video.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

#include "support/process.hpp"

namespace tvl::test {

namespace {
// The reader's scale=8:1 spells this count out again, so the two must change together.
constexpr int kBits = 8;
constexpr auto kFfmpegLimit = std::chrono::seconds(120);
}  // namespace

bool make_numbered_video(const std::filesystem::path& file, const NumberedVideo& v) {
  std::string source = "color=c=black:s=" + v.size + ":r=" + std::to_string(v.fps);
  // Stripe i from the left is white when bit i of N + first is set: number 5 whitens stripes 0 and
  // 2. Eight bits wrap, so 256 reads back as 0.
  std::string stripes = "geq=lum='255*mod(floor((N+" + std::to_string(v.first) + ")/pow(2\\,floor(X*" +
                        std::to_string(kBits) + "/W)))\\,2)':cb=128:cr=128";
  // Equal -g and -keyint_min with scene-cut detection off keep key frames exactly gop frames
  // apart.
  Child run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-vf", stripes, "-frames:v",
                                std::to_string(v.frames), "-c:v", "libx264", "-preset", "veryfast", "-g",
                                std::to_string(v.gop), "-keyint_min", std::to_string(v.gop), "-sc_threshold", "0",
                                "-pix_fmt", "yuv420p", file.string()});
  return run.wait(kFfmpegLimit) == 0;
}

std::optional<std::vector<std::uint32_t>> frame_numbers(const std::filesystem::path& file) {
  auto raw = file;
  raw += ".gray";
  Child run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", file.string(), "-vf", "scale=8:1:flags=area", "-f",
                                "rawvideo", "-pix_fmt", "gray", raw.string()});
  if (run.wait(kFfmpegLimit) != 0) return std::nullopt;
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(raw);
  std::vector<std::uint32_t> numbers;
  // One picture is one row of 8 bytes, the leftmost being the lowest bit.
  for (std::size_t at = 0; at + kBits <= bytes.size(); at += kBits) {
    std::uint32_t n = 0;
    for (int bit = 0; bit < kBits; ++bit)
      if (static_cast<unsigned char>(bytes[at + bit]) > 128) n |= 1u << bit;
    numbers.push_back(n);
  }
  return numbers;
}

}  // namespace tvl::test
