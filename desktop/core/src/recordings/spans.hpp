#pragma once
// The clip spans of a game made from the moments its live events gave: moments close together
// share a span, and a long run of moments is cut into overlapping clip windows.
#include <cstdint>
#include <string>
#include <vector>

#include "recordings/index.hpp"

namespace tvl::recordings {

// The longest clip window, in seconds; consecutive windows of one stretch share kWindowOverlapS.
inline constexpr double kWindowS = 60;
inline constexpr double kWindowOverlapS = 10;

// One moment read from the game's live events.
struct LiveMoment {
  std::string event;               // the live event's name as the game gave it
  std::vector<std::string> names;  // killer, victim, assisters; each once, as written
  std::int64_t id = -1;            // the event's number; -1 when the game gave none
  double t = 0;                    // game seconds, never negative
  MomentKind kind = MomentKind::Kill;

  bool operator==(const LiveMoment&) const = default;
};

// Pure: the same moments always give the same spans. Reads only `t`, `id` and `kind`.
std::vector<Span> spans_from_moments(const std::vector<LiveMoment>& moments);

// Stable sort by the total order of floating-point numbers, on the value `key` gives.
template <class T, class Key>
void sort_by_time(std::vector<T>& list, Key key);

// Cuts the stretch from `start` to `end` (game seconds) into clip windows: each at most kWindowS
// long, each after the first starting kWindowOverlapS before the end of the one before, the last
// ending at `end`. Calls `window(from, to)` for each in turn; an answer of false stops the cut.
template <class Window>
void split_windows(double start, double end, Window window);

}  // namespace tvl::recordings

#include <algorithm>
#include <cmath>
#include <compare>

namespace tvl::recordings {

template <class T, class Key>
void sort_by_time(std::vector<T>& list, Key key) {
  std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) {
    return std::strong_order(key(a), key(b)) < 0;
  });
}

template <class Window>
void split_windows(double start, double end, Window window) {
  for (double from = start;;) {
    const double to = std::min(from + kWindowS, end);
    if (!window(from, to) || to >= end) return;
    const double next = to - kWindowOverlapS;
    if (!(next > from)) return;  // times so large that the overlap no longer moves the window
    from = next;
  }
}

}  // namespace tvl::recordings
