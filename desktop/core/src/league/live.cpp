/*
 * Tracks the current live game across repeated observations. Each step updates the caller's
 * LiveTracker and returns its session, bridging short gaps and dropping the game once it ends.
 */
#include "league/live.hpp"

#include <cmath>
#include <limits>

#include "league/phase.hpp"
#include "text/unicode.hpp"

namespace tvl::league {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Whole seconds of game time: halves away from zero, negative or not-a-number as 0.
std::int64_t whole_seconds(double t) {
  if (std::isnan(t) || t < 0) return 0;
  double r = std::round(t);
  // The bound is 2^63, the first double too large for the cast.
  if (r >= 9.2233720368547758e18) return kMax;
  return static_cast<std::int64_t>(r);
}

}  // namespace

LiveSession live_session_step(LiveTracker& tracker, const LiveObservation& obs) {
  const bool in_progress = league::phase_from(obs.phase) == Phase::InProgress;
  // A known phase other than InProgress clears everything, including the ended mark; an empty
  // phase does not.
  if (!obs.phase.empty() && !in_progress) {
    tracker.session = {};
    tracker.misses = 0;
    tracker.ended = false;
    return tracker.session;
  }
  tracker.ended = tracker.ended || obs.ended;
  if (tracker.ended) {
    tracker.session = {};
    return tracker.session;
  }
  if (obs.game_time && in_progress) {
    tracker.misses = 0;
    if (!tracker.session.game) {
      // The start is fixed on first sight: now 1000 with 90.4 s played gives 910.
      std::int64_t started = 0;
      if (__builtin_sub_overflow(obs.now, whole_seconds(*obs.game_time), &started))
        started = std::numeric_limits<std::int64_t>::min();
      tracker.session.game = LiveGame{std::nullopt, {}, started};
    }
    auto& game = *tracker.session.game;
    // A blank champion or non-positive queue leaves the earlier value standing.
    if (obs.champion) {
      auto champion = text::trim_unicode(*obs.champion);
      if (!champion.empty()) game.champion = std::string(champion);
    }
    if (obs.queue_id && *obs.queue_id > 0) game.queue_id = obs.queue_id;
    return tracker.session;
  }
  // Only consecutive misses add up; a good observation resets them.
  tracker.misses += 1;
  if (tracker.session.game && tracker.misses <= kMissesTolerated) return tracker.session;
  tracker.session = {};
  tracker.misses = 0;
  return tracker.session;
}

}  // namespace tvl::league
