/*
 * Plays one drill from its setup to its score. live_frame_from turns the game's answer into a
 * frame, and runner_tick waits for practice mode and the asked setup, then adds a sample per frame
 * until the end test of the drill's kind holds. The live view, result and speed are worked out
 * afresh from the Runner's samples, inputs and casts and leave it unchanged. new_runner has to
 * come first, because it sets the kind on which the later switches choose.
 */
#include "drills/runner.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "drills/farm.hpp"
#include "drills/jungle.hpp"

namespace tvl::drills {

namespace {

constexpr std::uint32_t kDefaultReps = 10;
constexpr std::uint32_t kMaxReps = 50;
constexpr std::int64_t kComboQuietMs = 4500;
constexpr std::size_t kJungleCamps = 6;
constexpr double kJungleEndS = 600;
constexpr double kLvl3EndS = 420;
constexpr double kJungleLeashS = 55;

// Returns a pointer into `j`, so it is valid only while that value lives unchanged. A value that
// is not an object counts as one without the key, which lets callers chain lookups with a null
// test at each level.
const json::Json* member(const json::Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::uint32_t last_series_value(const Runner& r) {
  auto series = last_hit_series(r.samples);
  return series.empty() ? 0 : series.back();
}

// The finite test comes first because std::clamp would let a NaN through.
double capped(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

}  // namespace

// A frame needs the three sections, at least one player, a text game mode and a numeric game time;
// without one of them there is no frame, and runner_tick counts a miss. The other fields are
// optional and keep the defaults of LiveFrame when absent or of the wrong type.
std::optional<LiveFrame> live_frame_from(const json::Json& all) {
  auto* game = member(all, "gameData");
  auto* active = member(all, "activePlayer");
  auto* players = member(all, "allPlayers");
  if (!game || !active || !players || !players->is_array()) return std::nullopt;
  std::string name;
  if (auto* id = member(*active, "riotId"); id && id->is_string()) name = id->get<std::string>();
  if (players->empty()) return std::nullopt;
  // The first player stands in when no entry has the active player's riotId.
  const json::Json* player = &(*players)[0];
  for (const auto& p : *players)
    if (auto* id = member(p, "riotId"); id && id->is_string() && id->get<std::string>() == name) {
      player = &p;
      break;
    }
  auto* mode = member(*game, "gameMode");
  auto* time = member(*game, "gameTime");
  if (!mode || !mode->is_string() || !time || !time->is_number()) return std::nullopt;
  LiveFrame f;
  f.gameMode = mode->get<std::string>();
  f.gameTime = time->get<double>();
  if (auto* c = member(*player, "championName"); c && c->is_string()) f.championName = c->get<std::string>();
  if (auto* scores = member(*player, "scores"))
    if (auto* cs = member(*scores, "creepScore"))
      if (auto v = json::as_i64(*cs)) f.creepScore = *v;
  if (auto* dead = member(*player, "isDead"); dead && dead->is_boolean()) f.isDead = dead->get<bool>();
  if (auto* items = member(*player, "items"); items && items->is_array())
    for (const auto& it : *items)
      if (auto* id = member(it, "itemID"))
        if (auto v = json::as_i64(*id)) f.items.push_back(*v);
  if (auto* gold = member(*active, "currentGold"); gold && gold->is_number()) f.currentGold = gold->get<double>();
  if (auto* lvl = member(*active, "level"))
    if (auto v = json::as_i64(*lvl)) f.level = *v;
  if (auto* stats = member(*active, "championStats"))
    if (auto* res = member(*stats, "resourceValue"); res && res->is_number()) f.resourceValue = res->get<double>();
  return f;
}

std::optional<DrillKind> drill_kind(std::string_view id) {
  using T = DrillKind::Tag;
  if (id == "last-hit-5") return DrillKind{T::Farm, 300};
  if (id == "last-hit-10") return DrillKind{T::Farm, 600};
  if (id == "jungle-clear") return DrillKind{T::Jungle, 0};
  if (id == "lvl3-race") return DrillKind{T::Lvl3, 0};
  if (id == "combo") return DrillKind{T::Combo, 0};
  return std::nullopt;
}

std::optional<Runner> new_runner(Armed drill) {
  auto kind = drill_kind(drill.drillId);
  if (!kind) return std::nullopt;
  Runner r;
  r.kind = *kind;
  r.drill = std::move(drill);
  return r;
}

// Lists what the player still has to do before the drill can start. No setup object means an empty
// list, so the drill starts at once. With level 6 asked and level 3 in the frame, the list gets
// "level 6". Items are checked for presence only: one copy satisfies an id that is listed twice.
std::vector<std::string> setup_missing(const json::Json& params, const LiveFrame& frame) {
  std::vector<std::string> out;
  auto* setup = member(params, "setup");
  if (!setup || !setup->is_object()) return out;
  if (auto* lvl = member(*setup, "level"))
    if (auto v = json::as_i64(*lvl); v && frame.level < *v) out.push_back("level " + std::to_string(*v));
  if (auto* items = member(*setup, "items"); items && items->is_array())
    for (const auto& it : *items)
      if (auto v = json::as_i64(it); v && std::find(frame.items.begin(), frame.items.end(), *v) == frame.items.end())
        out.push_back("item " + std::to_string(*v));
  return out;
}

std::uint32_t rep_target(const json::Json& params) {
  auto* reps = member(params, "reps");
  if (!reps || !reps->is_number_integer()) return kDefaultReps;
  // Tested before the unsigned read, where -1 would wrap to a huge number and be clamped to 50
  // instead of giving the default.
  if (!reps->is_number_unsigned() && reps->get<std::int64_t>() < 0) return kDefaultReps;
  auto v = reps->get<std::uint64_t>();
  // Clamped while still 64 bits wide: narrowing first would turn 4294967297 into 1, while this
  // gives 50.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(v, 1, kMaxReps));
}

// Worked out from the whole record on each call, so a new sample or key press needs no bookkeeping
// here.
std::vector<Cast> drill_casts(const Runner& r) { return merge_casts(resource_casts(r.inputs, r.samples), r.screenCasts); }

std::vector<Rep> combo_reps(const Runner& r) {
  return judge_combo(combo_steps(r.drill.params), r.inputs, drill_casts(r));
}

// Returns true on the tick that ends the drill and false on later ones, so a caller that must
// notice an earlier end has to look at `done` too.
bool runner_tick(Runner& r, std::int64_t now_ms, const std::optional<LiveFrame>& frame) {
  if (r.done) return false;
  if (!frame) {
    ++r.misses;
    // Only misses in a row count, since a frame resets them. Before the start they never end the
    // drill, so the wait for the game to load can be of any length.
    if (r.misses >= kMaxMisses && r.started) {
      r.done = true;
      return true;
    }
    return false;
  }
  r.misses = 0;
  // A game in another mode neither starts the drill nor adds a sample, but its frames still reset
  // the misses.
  if (frame->gameMode != kPracticeMode) return false;
  if (!r.started) {
    // Replaced on each frame until nothing is missing; after the start it stays empty and the
    // setup is not looked at again.
    r.missing = setup_missing(r.drill.params, *frame);
    if (!r.missing.empty()) return false;
    r.started = true;
    // The zero point for the `w` of samples, inputs and screen casts. The first sample is taken in
    // this same tick and so has w = 0.
    r.startedAtMs = now_ms;
  }
  r.champion = frame->championName;
  r.gameMode = frame->gameMode;
  if (r.samples.size() < kMaxSamples)
    r.samples.push_back({now_ms - r.startedAtMs, frame->gameTime, frame->creepScore, frame->currentGold, frame->level,
                         frame->resourceValue, frame->isDead});
  using T = DrillKind::Tag;
  bool end = false;
  switch (r.kind.tag) {
    // Farm, jungle and level drills end on the game's clock, not on the time since the drill
    // started.
    case T::Farm: end = frame->gameTime >= r.kind.farm_length_s; break;
    case T::Jungle: end = jungle_camps(r.samples).size() > 5 || frame->gameTime >= kJungleEndS; break;
    case T::Lvl3: end = frame->level > 2 || frame->gameTime >= kLvl3EndS; break;
    case T::Combo:
      // Enough repetitions are not sufficient: the keys must also have been quiet, so that a combo
      // under way can finish. The last press is relative to the start, hence the sum: with a start
      // at 10000 and a last press at w = 20000, the drill ends once now_ms passes 34500. The empty
      // test guards back().
      end = combo_reps(r).size() >= rep_target(r.drill.params) && !r.inputs.empty() &&
            now_ms - (r.startedAtMs + r.inputs.back().w) > kComboQuietMs;
      break;
  }
  // The sample cap ends a drill of whatever kind, which bounds the memory and the size of the
  // report.
  if (end || r.samples.size() >= kMaxSamples) r.done = true;
  return r.done;
}

LiveView runner_live_view(const Runner& r, bool keys_lost) {
  // No sample means the drill has not started, so the view shows either what is missing or a plain
  // wait.
  if (r.samples.empty()) {
    if (!r.missing.empty()) return LiveSetup{r.missing};
    return LiveWaiting{};
  }
  const auto& last = r.samples.back();
  LiveRunning v;
  v.game_time = last.g;
  using T = DrillKind::Tag;
  switch (r.kind.tag) {
    case T::Farm:
      v.headline = std::to_string(last_series_value(r)) + " CS";
      // Game time over length: 150 seconds of a 300-second drill give 0.5.
      v.progress = capped(last.g / r.kind.farm_length_s);
      v.ends_at = r.kind.farm_length_s;
      break;
    case T::Jungle: {
      // Capped at six, so that further camps cannot push the headline past "6/6 camps".
      auto n = std::min(jungle_camps(r.samples).size(), kJungleCamps);
      v.headline = std::to_string(n) + "/6 camps";
      v.progress = capped(static_cast<double>(n) / kJungleCamps);
      break;
    }
    case T::Combo: {
      auto reps = combo_reps(r);
      auto target = rep_target(r.drill.params);
      v.headline = std::to_string(rep_summary(reps).ok) + "/" + std::to_string(target) + " combos certos";
      // Progress counts all judged repetitions, while the headline counts the correct ones: 8
      // repetitions with 6 correct and a target of 10 show "6/10" at 0.8.
      v.progress = capped(static_cast<double>(reps.size()) / target);
      if (keys_lost) v.note = std::string(kKeysLostNote);
      break;
    }
    case T::Lvl3:
      v.headline = "level " + std::to_string(last.lvl);
      v.progress = capped(static_cast<double>(last.lvl) / 3);
      break;
  }
  if (!r.done) return v;
  // A finished drill keeps the headline built above, and its verdict comes from the same
  // drill_result that goes into the report.
  auto result = drill_result(r);
  auto ok = result.find("ok");
  return LiveDone{v.headline, ok != result.end() && ok->is_boolean() && ok->get<bool>()};
}

json::OrderedJson live_view_json(const LiveView& view) {
  json::OrderedJson o = json::OrderedJson::object();
  auto num = [](double v) { return std::isfinite(v) ? json::OrderedJson(v) : json::OrderedJson(nullptr); };
  if (std::holds_alternative<LiveWaiting>(view)) {
    o["state"] = "waiting";
  } else if (auto* s = std::get_if<LiveSetup>(&view)) {
    o["state"] = "setup";
    o["missing"] = s->missing;
  } else if (auto* run = std::get_if<LiveRunning>(&view)) {
    o["state"] = "running";
    o["headline"] = run->headline;
    o["progress"] = num(run->progress);
    o["game_time"] = num(run->game_time);
    // `ends_at` is null for kinds without a fixed length, whereas `note` is left out when there is
    // none.
    o["ends_at"] = run->ends_at ? num(*run->ends_at) : json::OrderedJson(nullptr);
    if (run->note) o["note"] = *run->note;
  } else if (auto* d = std::get_if<LiveDone>(&view)) {
    o["state"] = "done";
    o["headline"] = d->headline;
    o["ok"] = d->ok;
  }
  return o;
}

namespace {

// The result of a farm drill: the last-hit count at its length, and whether the samples agree
// with the count the game showed.
void farm_result(const Runner& r, double target, json::Json& out) {
  auto series = last_hit_series(r.samples);
  auto cs = cs_at(r.samples, series, r.kind.farm_length_s);
  bool consistent = true;
  // The game's count is expected in steps of ten, so the series is rounded down before comparing:
  // 37 becomes 30 and must meet a shown 30. One mismatch is enough to clear the flag.
  for (std::size_t i = 0; i < std::min(r.samples.size(), series.size()); ++i)
    if (static_cast<std::int64_t>(series[i] / 10 * 10) != r.samples[i].cs) consistent = false;
  out["kind"] = "farm";
  out["T"] = r.kind.farm_length_s;
  out["cs"] = cs ? json::Json(*cs) : json::Json(nullptr);
  // Without a count at the drill's length the result is not ok, whatever the target.
  out["ok"] = cs.has_value() && *cs >= target;
  out["consistent"] = consistent;
}

// The result of a jungle drill: each camp, and the clear time once the last camp fell.
void jungle_result(const Runner& r, double target, json::Json& out) {
  auto camps = jungle_camps(r.samples);
  std::optional<double> clear;
  if (camps.size() >= kJungleCamps) {
    // The clear time is the sixth camp's `to` less 55 seconds, and never below zero: 235 gives
    // 180, and 40 gives 0.
    double v = std::max(camps[kJungleCamps - 1].to - kJungleLeashS, 0.0);
    if (std::isfinite(v)) clear = v;
  }
  json::Json list = json::Json::array();
  for (const auto& c : camps) list.push_back(camp_json(c));
  out["kind"] = "jungle";
  out["clearS"] = clear ? json::Json(*clear) : json::Json(nullptr);
  out["camps"] = std::move(list);
  out["ok"] = camps.size() >= kJungleCamps && clear && target >= *clear;
}

// The result of a level 3 drill: the game time the third level came.
void lvl3_result(const Runner& r, double target, json::Json& out) {
  std::optional<double> at;
  for (const auto& s : r.samples)
    if (s.lvl > 2) {
      // The search stops at the first sample of level 3 or more even if its time is not finite;
      // `at` then stays empty and the drill is not ok.
      if (std::isfinite(s.g)) at = s.g;
      break;
    }
  bool reached = std::any_of(r.samples.begin(), r.samples.end(), [](const Sample& s) { return s.lvl > 2; });
  out["kind"] = "lvl3";
  out["atS"] = at ? json::Json(*at) : json::Json(nullptr);
  out["ok"] = reached && at && target >= *at;
}

// The result of a combo drill: each repetition and their summary.
void combo_result(const Runner& r, double target, json::Json& out) {
  auto reps = combo_reps(r);
  auto summary = rep_summary(reps);
  json::Json list = json::Json::array();
  for (const auto& rep : reps) list.push_back(rep_json(rep));
  std::size_t faults = reps.size() - summary.ok;
  double target_reps = rep_target(r.drill.params);
  out["kind"] = "combo";
  out["reps"] = std::move(list);
  out["summary"] = summary_json(summary);
  // Compares shares, not counts, because the quiet time can let more repetitions in than the
  // target asks for. A target of 8 out of 10 needs 0.8: 9 correct of 11 make 0.82 and pass, 8 of
  // 11 make 0.73 and do not.
  out["ok"] = !reps.empty() && static_cast<double>(summary.ok) / static_cast<double>(reps.size()) >= target / target_reps;
  out["faults"] = faults;
}

}  // namespace

json::Json drill_result(const Runner& r) {
  const double target = r.drill.target.value;
  json::Json out = json::Json::object();
  out["target"] = json_number(target);
  using T = DrillKind::Tag;
  switch (r.kind.tag) {
    case T::Farm: farm_result(r, target, out); break;
    case T::Jungle: jungle_result(r, target, out); break;
    case T::Lvl3: lvl3_result(r, target, out); break;
    case T::Combo: combo_result(r, target, out); break;
  }
  return out;
}

// The median of game seconds per wall second between neighbouring samples, so a single pause or
// jump hardly moves it. Two game seconds within 1000 wall milliseconds give a rate of 2.0. With an
// even number of rates the upper of the two middle ones is taken.
double drill_speed(const Runner& r) {
  std::vector<double> rates;
  for (std::size_t i = 1; i < r.samples.size(); ++i) {
    const auto& a = r.samples[i - 1];
    const auto& b = r.samples[i];
    // Pairs whose wall time did not advance are skipped, as they would divide by zero or turn the
    // sign.
    if (b.w > a.w) rates.push_back((b.g - a.g) / (static_cast<double>(b.w - a.w) / 1000.0));
  }
  // Fewer than two usable samples count as normal speed.
  if (rates.empty()) return 1.0;
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

}  // namespace tvl::drills
