#pragma once
// The site's decoded moments of a finished game: whether to cut from them, wait for them or give
// up on them, the spans made from them, and how those spans fold into the clips already cut.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "api/records.hpp"
#include "recordings/index.hpp"

namespace tvl::recordings {

using api::ServerMoment;

// One malformed element (a key missing or given twice, a wrong type) fails the whole array.
std::optional<std::vector<ServerMoment>> parse_server_moment(const json::Json& array);

struct WaitForMoments {};
struct NoMoment {};
// Spans to cut (never empty), wait, or no moment.
using DecodedSpans = std::variant<std::vector<Span>, WaitForMoments, NoMoment>;

inline constexpr std::int64_t kMomentsWaitS = 7200;  // a finished game waits this long for them
// A decoded moment longer than this is refused: its stretch cannot be one game's moment.
inline constexpr double kMaxMomentS = 4 * 3600;
// At most this many spans come from one decoded list.
inline constexpr std::size_t kMaxDecodedSpans = 2000;

// `age_s`: seconds since the recording ended; `over`: give up waiting now; `replay`: will the
// site decode the game (none: undecided); `hold`: keep waiting whatever the age.
DecodedSpans decoded_spans(std::optional<std::vector<ServerMoment>> moments, std::int64_t age_s, bool over,
                           std::optional<bool> replay, bool hold);

std::vector<Span> merge_server_moments(const std::vector<ServerMoment>& moments);

struct SpanMatch {
  std::vector<Span> spans;  // the recording's new list of spans
  std::uint32_t linked = 0;    // decoded spans that went into an existing clip's tags
  std::uint32_t replaced = 0;  // clips marked superseded
};
// Changes the recording's clips in place; the caller stores `spans` as the recording's.
SpanMatch match_spans_to_clips(GameRecording& recording, std::vector<Span> spans);

// Whether a span the recording already had stays beside the decoded ones in `fresh`.
bool keep_live_span(const GameRecording& recording, const Span& span, const std::vector<Span>& fresh);

}  // namespace tvl::recordings
