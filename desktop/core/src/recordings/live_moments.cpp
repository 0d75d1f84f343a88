/*
 * Turns a sequence of polls into the start, the state and the end of one tracked game, all held in
 * the caller's LiveTrack. observe_live_poll drives it: it opens a game when may_start allows,
 * updates the clock or counts missed polls, reads the moments anew from the event list, and ends
 * through finish_tracked_game. finish_tracked_game can also be called directly to close whatever
 * is open. The remaining functions prepare the results for storage: names become champions, live
 * anchors are joined to saved ones, and holes are turned into pairs and back.
 */
#include "recordings/live_moments.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "league/phase.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/game_time.hpp"
#include "text/ascii.hpp"

namespace tvl::recordings {

namespace {

constexpr std::uint32_t kMissedWithProcess = 120;    // polls without game time, game still running
constexpr std::uint32_t kMissedWithoutProcess = 4;   // ... once its process is gone
constexpr std::uint32_t kMissedBeforeClock = 60;     // before any game time, process gone
constexpr std::int64_t kAnchorMoveMs = 50;           // an offset change beyond this is an anchor

bool ranked_queue(std::uint64_t q) { return q == 420 || q == 440; }

bool in_game(const LivePoll& p) {
  const auto phase = league::phase_from(p.phase);
  return league::in_match(phase) || (phase == league::Phase::WatchInProgress && p.replays);
}

// With a game time, even the game in last_ended may start again, so a game dropped after missed
// polls resumes once its clock answers. Without one, only InProgress starts a game, and not the
// one that ended last. The game in `over` is refused either way.
bool may_start(const LiveTrack& t, const LivePoll& p) {
  if (!p.session || !p.recording || !ranked_queue(p.session->queue_id)) return false;
  const auto phase = league::phase_from(p.phase);
  const bool starting_phase =
      phase == league::Phase::InProgress || (phase == league::Phase::WatchInProgress && p.replays);
  if (!starting_phase || t.over == p.session->game_id) return false;
  if (p.game_time) return true;
  return phase == league::Phase::InProgress && (!t.last_ended || *t.last_ended != p.session->game_id);
}

// Needs a poll with a game time. At wall_ms 100000 and 40 s of game time the offset is 60000. If
// that became an anchor, a later offset of 60050 adds none, because the difference must exceed 50,
// while 60051 does.
void note_clock(TrackedGame& g, const LivePoll& p) {
  g.missed = 0;
  g.clock_seen = true;
  // The game's answer may give any finite time; the offset then stays at the limit.
  g.offset_ms = sub_saturating(p.wall_ms, seconds_to_ms(*p.game_time));
  g.synced = true;
  bool add = g.anchors.empty();
  // The comparison is with the last anchor kept, not the previous poll, so slow drift still adds
  // up to a new anchor. Once kMaxAnchors is reached no more are added, though offset_ms keeps
  // following the clock.
  if (!add && g.anchors.size() < kMaxAnchors) {
    // Differences of far-apart offsets must not overflow.
    const auto moved = sub_saturating(g.anchors.back().offset_ms, g.offset_ms);
    add = moved > kAnchorMoveMs || moved < -kAnchorMoveMs;
  }
  if (!add) return;
  g.anchors.push_back({p.wall_ms, g.offset_ms});
  log::info(log::kLiveTarget, "game clock anchor game_id=" + std::to_string(g.game_id) +
                                " wall_ms=" + std::to_string(p.wall_ms) + " offset_ms=" + std::to_string(g.offset_ms));
}

// The process-wide set of event names the moments do not handle, each warned about once.
void note_unhandled(const std::string& name) {
  static std::mutex lock;
  static std::set<std::string> seen;
  {
    // The lock covers the set alone and is released before logging. Once the set is full, new
    // names are neither kept nor logged.
    std::lock_guard hold(lock);
    if (seen.size() >= kMaxUnhandledNames || !seen.insert(name).second) return;
  }
  log::warn(log::kMomentsTarget, "Live Client event name not handled by the moments", {{"event", name}});
}

const json::Json* member(const json::Json& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json::Json& o, std::string_view key) {
  const auto* v = member(o, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::int64_t event_id(const json::Json& o) {
  const auto* v = member(o, "EventID");
  if (!v) return -1;
  // The unsigned case comes first so that its range is checked before the conversion: 2^63 gives
  // -1 instead of wrapping to a negative id.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return -1;  // fractional, text or anything else
}

void add_name(std::vector<std::string>& names, const std::string& n) {
  if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
}

constexpr std::array<std::string_view, 6> kObjectives = {"BaronKill",  "HordeKill",   "DragonKill",
                                                         "HeraldKill", "InhibKilled", "TurretKilled"};

}  // namespace

// Only `player` is reduced to its base name here; `active_base` must arrive already reduced, as
// read_live_moments passes it.
bool same_player(std::string_view player, std::string_view active_base) {
  if (active_base.empty()) return false;
  return text::ascii_iequals(league::base_name(player), active_base);
}

// Being listed only keeps a name out of the log: GameStart and Multikill, for example, still give
// no moment.
bool unhandled_event_name(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kHandled = {
      "Ace",        "GameEnd",    "BaronKill",  "HordeKill",    "GameStart",      "Multikill",
      "DragonKill", "HeraldKill", "FirstBrick", "FirstBlood",   "InhibKilled",    "ChampionKill",
      "TurretKilled", "InhibRespawned", "MinionsSpawning", "InhibRespawningSoon"};
  return std::find(kHandled.begin(), kHandled.end(), name) == kHandled.end();
}

// A malformed event is skipped without costing the others, and the moments keep the order of the
// list.
std::vector<LiveMoment> read_live_moments(const json::Json& events, std::string_view player_name) {
  std::vector<LiveMoment> out;
  const auto me = league::base_name(player_name);
  if (!events.is_object()) return out;
  const auto* list = member(events, "Events");
  if (!list || !list->is_array()) return out;
  for (const auto& e : *list) {
    std::string ev;
    if (e.is_object())
      if (auto n = text_member(e, "EventName")) ev = *n;
    // An entry that is no object, or has no text name, leaves `ev` empty and is reported under
    // that empty name.
    if (unhandled_event_name(ev)) note_unhandled(ev);
    if (!e.is_object()) continue;
    const auto id = event_id(e);
    const auto* time = member(e, "EventTime");
    if (!time || !time->is_number()) continue;
    const double t = time->get<double>();
    // The negated comparison also rejects NaN, which `t < 0` would let through to the range check.
    if (!(t >= 0) || !game_time_in_range(t)) continue;
    const auto killer = text_member(e, "KillerName");
    const auto victim = text_member(e, "VictimName");
    std::vector<std::string> assisters;
    if (const auto* a = member(e, "Assisters"); a && a->is_array())
      for (const auto& x : *a)
        if (x.is_string()) assisters.push_back(x.get<std::string>());
    const bool assisted = std::any_of(assisters.begin(), assisters.end(),
                                      [&](const std::string& n) { return same_player(n, me); });
    const bool killed = killer && same_player(*killer, me);
    MomentKind kind;
    if (ev == "ChampionKill") {
      // The order of these tests decides the kind when the player appears in several roles: death
      // goes before kill, and kill before assist.
      if (victim && same_player(*victim, me)) kind = MomentKind::Death;
      else if (killed) kind = MomentKind::Kill;
      else if (assisted) kind = MomentKind::Assist;
      else continue;
    } else if (std::find(kObjectives.begin(), kObjectives.end(), ev) != kObjectives.end()) {
      if (!killed && !assisted) continue;
      kind = MomentKind::Objective;
    } else {
      continue;
    }
    std::vector<std::string> names;
    // Full names are kept, killer first, and only exact repeats are dropped; base names served
    // just for finding the player's role.
    if (killer) add_name(names, *killer);
    if (victim) add_name(names, *victim);
    for (const auto& n : assisters) add_name(names, n);
    out.push_back({ev, std::move(names), id, t, kind});
  }
  return out;
}

// Without a game this changes nothing, last_ended included. Otherwise the game is moved out and
// the slot emptied, so a later poll can start another.
TrackStep finish_tracked_game(LiveTrack& track) {
  if (!track.game) return std::monostate{};
  TrackedGame g = std::move(*track.game);
  track.game.reset();
  track.last_ended = g.game_id;
  // The spans must be worked out before the return statement moves g.moments away.
  auto spans = spans_from_moments(g.moments);
  return FinishedGame{std::move(g.anchors), std::move(g.moments), std::move(spans), g.offset_ms, g.synced,
                      g.game_id,           g.queue_id};
}

// Each call gives a single step, and finishing wins: a poll that both opens a game and shows its
// end returns FinishedGame without a TrackStarted. When the session's id changes, this poll only
// closes the old game; the new one can start at the next poll.
TrackStep observe_live_poll(LiveTrack& track, const LivePoll& poll) {
  // Once the client has left the game, the next game may carry the same id (a watched game).
  if (!poll.phase.empty() && !in_game(poll)) track.over.reset();
  bool started = false;
  if (!track.game) {
    if (!may_start(track, poll)) return std::monostate{};
    TrackedGame g;
    g.game_id = poll.session->game_id;
    g.queue_id = poll.session->queue_id;
    track.game = std::move(g);
    started = true;
  } else {
    const bool other_game = poll.session && poll.session->game_id != track.game->game_id;
    // A missing session or an empty phase does not end the game, since neither says that the
    // client has left it.
    if (!poll.recording || (!poll.phase.empty() && !in_game(poll)) || other_game) return finish_tracked_game(track);
  }

  TrackedGame& g = *track.game;
  if (poll.player_name && !poll.player_name->empty()) g.player_name = *poll.player_name;
  if (poll.game_time) {
    note_clock(g, poll);
  } else if (g.clock_seen) {
    // The process state is looked at anew on each poll while the count carries on. After 10 misses
    // with the process running, one more miss without it makes 11, which is past the limit of 4,
    // and the game ends at once.
    ++g.missed;
    if (g.missed >= (poll.process_running ? kMissedWithProcess : kMissedWithoutProcess))
      return finish_tracked_game(track);
  } else if (poll.process_running) {
    // Before the first game time a running process resets the count, so a long wait for the clock
    // does not end the game.
    g.missed = 0;
  } else if (++g.missed >= kMissedBeforeClock) {
    return finish_tracked_game(track);
  }

  if (poll.events) {
    // The new list replaces the earlier moments rather than adding to them. It is read before the
    // end check, so the finished game includes the events of its last poll.
    if (!g.player_name.empty()) g.moments = read_live_moments(*poll.events, g.player_name);
    if (league::game_ended(*poll.events)) {
      // This has to come before finishing, which empties track.game and leaves `g` dangling.
      track.over = g.game_id;
      return finish_tracked_game(track);
    }
  }
  if (started) return TrackStarted{g.game_id};
  return std::monostate{};
}

// Names that `players` does not know are left out, but the moment itself stays, even with no
// champions. Two names leading to the same champion give one entry.
std::vector<MomentRec> tag_moments(const std::vector<LiveMoment>& moments, const league::PlayerMap& players) {
  std::vector<MomentRec> out;
  out.reserve(moments.size());
  for (const auto& m : moments) {
    std::vector<std::string> champions;
    for (const auto& n : m.names) {
      auto it = players.find(league::player_key(n));
      if (it != players.end()) add_name(champions, it->second);
    }
    out.push_back({m.t, m.event, std::string(moment_kind_word(m.kind)), std::move(champions)});
  }
  return out;
}

// With saved anchors at 100, 200 and 300 and a first live one at 200, only the saved anchor at 100
// is kept. Without live anchors the saved list is returned whole.
std::vector<Anchor> splice_anchors(const std::vector<Anchor>& saved, const std::vector<Anchor>& live) {
  if (live.empty()) return saved;
  const auto cut = live.front().wall_ms;
  std::vector<Anchor> out;
  for (const auto& a : saved)
    if (a.wall_ms < cut) out.push_back(a);
  out.insert(out.end(), live.begin(), live.end());
  return out;
}

std::vector<Pair> concat_pairs(const std::vector<Pair>& a, const std::vector<Pair>& b) {
  std::vector<Pair> all(a);
  all.insert(all.end(), b.begin(), b.end());
  // unique drops only neighbouring repeats, so the sort has to come first. Overlapping pairs are
  // not merged: {0, 5} and {3, 8} both stay.
  std::stable_sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

std::vector<Pair> hole_pairs(const std::vector<Hole>& holes) {
  std::vector<Pair> out;
  for (const auto& h : holes) out.emplace_back(h.start_ms, h.end_ms);
  return out;
}

std::vector<Hole> pair_holes(const std::vector<Pair>& pairs) {
  std::vector<Hole> out;
  for (const auto& [s, e] : pairs) out.push_back({s, e});
  return out;
}

}  // namespace tvl::recordings
