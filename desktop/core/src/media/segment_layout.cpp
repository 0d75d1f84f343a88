/*
 * Writes the labels box and reads a segment's layout from its top-level boxes alone.
 * segment_layout opens the file and hands walk_top_boxes a visitor, which notes the box types and
 * offers each box to read_labels; that reads on from the payload, where the walk left the stream.
 * The walk seeks anew for every box, so a visitor may leave the stream at any place.
 */
#include "media/segment_layout.hpp"

#include <array>
#include <fstream>
#include <system_error>

namespace tvl::media {

namespace {

// The labels box's payload starts with this tag, then the two labels as signed 64-bit big-endian.
constexpr std::string_view kLabelsTag = "tvl.labels.1";
// 12 bytes of tag and 16 of values make 28, so a box from labels_box is 36 bytes long with its
// 8-byte header.
constexpr std::uint64_t kLabelsPayload = kLabelsTag.size() + 16;

std::uint64_t read_be(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void put_be(std::string& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::optional<SegmentLabels> read_labels(const TopBox& box, std::istream& in) {
  // Only the exact length can match, so other free boxes are turned down before their payload is
  // read.
  if (box.type != "free" || box.size != box.header + kLabelsPayload) return std::nullopt;
  std::array<char, kLabelsPayload> payload{};
  if (!in.read(payload.data(), payload.size())) return std::nullopt;
  if (std::string_view(payload.data(), kLabelsTag.size()) != kLabelsTag) return std::nullopt;
  const char* values = payload.data() + kLabelsTag.size();
  return SegmentLabels{static_cast<std::int64_t>(read_be(values, 8)), static_cast<std::int64_t>(read_be(values + 8, 8))};
}

}  // namespace

std::string labels_box(const SegmentLabels& labels) {
  std::string box;
  put_be(box, 8 + kLabelsPayload, 4);
  box += "free";
  box += kLabelsTag;
  put_be(box, static_cast<std::uint64_t>(labels.start_ms), 8);
  put_be(box, static_cast<std::uint64_t>(labels.end_ms), 8);
  return box;
}

std::uint64_t walk_top_boxes(std::istream& in, std::uint64_t file_size,
                             const std::function<bool(const TopBox&, std::istream&)>& visit) {
  std::uint64_t at = 0;
  while (file_size - at >= 8) {
    std::array<char, 16> head{};
    // A visitor's short read leaves the stream failed, and seekg would then not move it.
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(head.data(), 8)) break;
    TopBox box{std::string_view(head.data() + 4, 4), at, 8, read_be(head.data(), 4)};
    if (box.size == 1) {
      if (file_size - at < 16 || !in.read(head.data() + 8, 8)) break;
      box.header = 16;
      box.size = read_be(head.data() + 8, 8);
    } else if (box.size == 0) {
      box.size = file_size - at;
    }
    // Compared with what is left instead of added to `at`, so a huge 64-bit size cannot wrap. A
    // size below its own header would place the next box inside this one.
    if (box.size < box.header || box.size > file_size - at) break;
    if (!visit(box, in)) break;
    at += box.size;
  }
  return at;
}

std::optional<SegmentLayout> segment_layout(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  SegmentLayout layout;
  layout.size = size;
  const auto reach = walk_top_boxes(in, size, [&](const TopBox& box, std::istream& payload) {
    if (box.type == "moov") layout.moov = true;
    if (box.type == "mdat") layout.mdat = true;
    // File order decides: moof, labels, moof ends as true, while moof, labels ends as false.
    if (box.type == "moof") layout.fragments = layout.fragment_after_labels = true;
    if (auto labels = read_labels(box, payload)) {
      layout.labels = labels;
      layout.labelled = box.at + box.size;
      layout.fragment_after_labels = false;
    }
    return true;
  });
  layout.whole = reach == size;
  return layout;
}

}  // namespace tvl::media
