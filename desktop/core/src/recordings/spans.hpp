#pragma once
// The clip spans of a game made from the moments its live events gave: moments close together
// share a span, and a long run of moments is cut into overlapping windows of at most 60 s.
#include <cstdint>
#include <string>
#include <vector>

#include "recordings/index.hpp"

namespace tvl::recordings {

// Consecutive clip windows of one group share this many seconds.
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

}  // namespace tvl::recordings
