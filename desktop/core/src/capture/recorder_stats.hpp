#pragma once
// What a running recorder has counted, as the capture engine reads it and the recording outcome
// sums it over a game's runs.
#include <cstdint>
#include <optional>

#include "media/size.hpp"

namespace tvl::capture {

using media::Size;

// The values are read one by one, not as one snapshot.
struct RecorderStats {
  std::uint64_t frames_arrived = 0;
  std::uint64_t frames_taken = 0;
  std::uint64_t slots = 0;
  std::uint64_t frames_failed = 0;
  std::uint64_t segments_closed = 0;
  std::uint64_t holes = 0;  // entries of the holes list
  std::uint64_t holes_ms = 0;
  std::optional<Size> capture_size;  // none before a frame
  bool operator==(const RecorderStats&) const = default;
};

}  // namespace tvl::capture
