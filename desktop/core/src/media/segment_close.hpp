#pragma once
// Closing a segment file the recorder wrote fragmented, at a segment's end or after a crash left
// it open: cut back to its last labelled fragment, then rewritten as the regular MP4 the finished
// segments are (its media in one "mdat", its "moov" after it), its labels at the end.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "media/segment_layout.hpp"

namespace tvl::media {

struct ClosedSegment {
  SegmentLabels labels;  // of what the file holds now
  // Why the regular copy could not be written (a full disk): the file stays fragmented, which
  // plays as it is; none once it is regular.
  std::optional<std::string> kept_fragmented;
};

// Blocking. A regular file with its labels is left as it is; a file that holds no labelled
// fragment is removed, and the error says why nothing was kept.
std::expected<ClosedSegment, std::string> close_segment_file(const std::filesystem::path& file);

// Whether `file` is named as the temporary copy a close writes beside a segment file, which a
// crash during the close leaves behind.
bool is_close_leftover(const std::filesystem::path& file);

}  // namespace tvl::media
