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
  if (r >= 9.2233720368547758e18) return kMax;
  return static_cast<std::int64_t>(r);
}

std::string name_part(std::string_view name) {
  return std::string(text::trim_unicode(name.substr(0, name.find('#'))));
}

}  // namespace

LiveSession live_session_step(LiveTracker& tracker, const LiveObservation& obs) {
  const bool in_progress = league::phase_from(obs.phase) == Phase::InProgress;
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
      std::int64_t started = 0;
      if (__builtin_sub_overflow(obs.now, whole_seconds(*obs.game_time), &started))
        started = std::numeric_limits<std::int64_t>::min();
      tracker.session.game = LiveGame{std::nullopt, {}, started};
    }
    auto& game = *tracker.session.game;
    if (obs.champion) {
      auto champion = text::trim_unicode(*obs.champion);
      if (!champion.empty()) game.champion = std::string(champion);
    }
    if (obs.queue_id && *obs.queue_id > 0) game.queue_id = obs.queue_id;
    return tracker.session;
  }
  tracker.misses += 1;
  if (tracker.session.game && tracker.misses <= kMissesTolerated) return tracker.session;
  tracker.session = {};
  tracker.misses = 0;
  return tracker.session;
}

std::optional<std::string> active_champion(const std::optional<std::string>& active_name, const json::Json& player_list) {
  if (!active_name || !player_list.is_array()) return std::nullopt;
  const auto wanted = name_part(*active_name);
  if (wanted.empty()) return std::nullopt;
  for (const auto& player : player_list) {
    if (!player.is_object()) continue;
    auto name = player.find("riotIdGameName");
    if (name == player.end() || !name->is_string()) name = player.find("summonerName");
    if (name == player.end() || !name->is_string()) continue;
    auto champion = player.find("championName");
    if (champion == player.end() || !champion->is_string()) continue;
    const auto& champion_text = champion->get_ref<const std::string&>();
    const auto player_name = name_part(name->get_ref<const std::string&>());
    if (player_name.empty() || champion_text.empty()) continue;
    if (player_name == wanted) return champion_text;
  }
  return std::nullopt;
}

bool game_ended(const json::Json& event_data) {
  if (!event_data.is_object()) return false;
  auto events = event_data.find("Events");
  if (events == event_data.end() || !events->is_array()) return false;
  for (const auto& e : *events) {
    if (!e.is_object()) continue;
    auto name = e.find("EventName");
    if (name != e.end() && name->is_string() && name->get_ref<const std::string&>() == "GameEnd") return true;
  }
  return false;
}

}  // namespace tvl::league
