#pragma once
// The game clock: wall-clock ms = game ms + offset. The offset at a wall-clock time from a
// recording's anchors, and the reader of the site's RFC 3339 start times ("...T...Z").
#include <cstdint>
#include <optional>
#include <string_view>

#include "recordings/index.hpp"

namespace tvl::recordings {

// Unix milliseconds of "YYYY-MM-DDThh:mm:ss[.fff...]Z", or none. Days past the month's end roll
// over; a second of 60 lands on the next minute; the fraction is cut to milliseconds.
std::optional<std::int64_t> parse_timestamp_ms(std::string_view text);

// The offset of the last anchor at or before `wall_ms`; the first anchor's when all are later;
// the clock's offset without anchors.
std::int64_t offset_at(const GameRecording& recording, std::int64_t wall_ms);

}  // namespace tvl::recordings
