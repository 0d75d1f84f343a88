/*
 * Turns UTC timestamp text into Unix milliseconds and picks the clock offset that applies at a
 * wall-clock time. The parser cuts the text into date, time and fraction, checks the number
 * ranges, then counts days and adds up the units in 128 bits. The offset lookup is separate and
 * only reads the recording's anchors. Neither keeps state between calls.
 */
#include "recordings/game_clock.hpp"

#include <array>
#include <limits>

#include "text/decimal.hpp"

namespace tvl::recordings {

namespace {

std::optional<std::int64_t> whole(std::string_view s) { return text::signed_decimal64(s); }

// The first three parts of `s` split at `sep`; later parts are ignored.
std::optional<std::array<std::string_view, 3>> three(std::string_view s, char sep) {
  std::array<std::string_view, 3> out;
  for (std::size_t i = 0; i < 3; ++i) {
    auto at = s.find(sep);
    // Only the first two parts need a separator after them; the third may run to the end of the
    // text.
    if (i < 2 && at == std::string_view::npos) return std::nullopt;
    out[i] = s.substr(0, at);
    s = at == std::string_view::npos ? std::string_view{} : s.substr(at + 1);
  }
  return out;
}

// Days from 1970-01-01 to the date, proleptic Gregorian, March first in the year's count.
__int128 days_from_civil(__int128 y, __int128 m, __int128 d) {
  // January and February count with the year before, which puts the leap day last in the counted
  // year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 gives era
  // -1 and year 399 of it.
  const __int128 era = (y >= 0 ? y : y - 399) / 400;
  const __int128 yoe = y - era * 400;
  const __int128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_timestamp_ms(std::string_view text) {
  if (text.empty() || text.back() != 'Z') return std::nullopt;
  text.remove_suffix(1);
  const auto t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const auto date = three(text.substr(0, t), '-');
  auto time = text.substr(t + 1);
  std::string fraction = "0";
  if (auto dot = time.find('.'); dot != std::string_view::npos) {
    fraction = std::string(time.substr(dot + 1));
    time = time.substr(0, dot);
  }
  const auto hms = three(time, ':');
  if (!date || !hms) return std::nullopt;
  std::array<std::int64_t, 6> n{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto a = whole((*date)[i]);
    auto b = whole((*hms)[i]);
    if (!a || !b) return std::nullopt;
    n[i] = *a;
    n[i + 3] = *b;
  }
  // Padding before the cut makes "5" read as 500 ms and "123456" as 123.
  fraction += "000";
  const auto ms = whole(std::string_view(fraction).substr(0, 3));
  if (!ms) return std::nullopt;
  const auto [year, month, day, hour, minute, second] = n;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour >= 24 || minute >= 60 || second > 60)
    return std::nullopt;
  // The year is unchecked, so the sum stays in 128 bits until the range test below.
  const __int128 days = days_from_civil(year, month, day);
  const __int128 total = ((days * 24 + hour) * 60 + minute) * 60000 + static_cast<__int128>(second) * 1000 + *ms;
  // Years so far out leave the 64-bit range; no start time of a match does.
  if (total > std::numeric_limits<std::int64_t>::max() || total < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return static_cast<std::int64_t>(total);
}

std::int64_t offset_at(const GameRecording& recording, std::int64_t wall_ms) {
  const auto& anchors = recording.clock_anchors;
  if (anchors.empty()) return recording.clock.offset_ms;
  const Anchor* found = &anchors.front();
  // The scan doesn't stop at the first match, so of several anchors with the same time the last
  // listed wins.
  for (const auto& a : anchors)
    if (a.wall_ms <= wall_ms) found = &a;
  return found->offset_ms;
}

}  // namespace tvl::recordings
