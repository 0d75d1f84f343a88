#pragma once
// What a segment file says of itself, read box by box without touching its media: the top-level
// boxes and whether they run to the end of the file, and the wall-clock labels the recorder wrote
// into it. The labels ride in a top-level "free" box, which players skip: one after every
// fragment while the file is open and one at the end of the finished file, so a file found after
// a crash is placed on the recording's own timeline, whatever its file times say.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::media {

// The labels of the segment's first and last frame, Unix milliseconds on the recording's
// timeline.
struct SegmentLabels {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const SegmentLabels&) const = default;
};

// The labels box's bytes.
std::string labels_box(const SegmentLabels& labels);

// One top-level box: its four-letter type, where it starts, its header's and its whole length.
struct TopBox {
  std::string_view type;
  std::uint64_t at = 0;
  std::uint64_t header = 8;
  std::uint64_t size = 0;
};
// Calls `visit` for each top-level box of a file of `file_size` bytes, the stream at the box's
// payload, until one does not fit in the file; `visit` answers false to stop. Answers how far the
// whole boxes reach (the file's size when they run exactly to its end).
std::uint64_t walk_top_boxes(std::istream& in, std::uint64_t file_size,
                             const std::function<bool(const TopBox&, std::istream&)>& visit);

struct SegmentLayout {
  std::uint64_t size = 0;
  bool whole = false;      // the boxes run exactly to the end of the file
  bool moov = false;
  bool mdat = false;
  bool fragments = false;  // a "moof": written fragmented, as an open segment is
  std::optional<SegmentLabels> labels;  // the last labels box's
  std::uint64_t labelled = 0;            // where the last labels box ends
  bool fragment_after_labels = false;    // a "moof" after the last labels box
};
// The layout of a file; none when it cannot be read.
std::optional<SegmentLayout> segment_layout(const std::filesystem::path& file);

}  // namespace tvl::media
