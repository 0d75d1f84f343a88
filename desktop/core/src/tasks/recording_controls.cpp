/*
 * Trims footage during a game and lowers the recording profile when recording costs the game too
 * much. Two separate signals can lead to step_down: strain_check joins repeated frames with a low
 * frame rate, and cost_watch compares frame times inside a recording pause with those just before
 * it. Both read the game's stats log through game_stats_samples, keep their state in
 * RecordingControls and only ever set restart_wanted to true, leaving the restart to the caller.
 * Times named t are game seconds, while segments and strain samples use milliseconds.
 */
#include "tasks/recording_controls.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "files/foreign.hpp"
#include "league/locate.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/budget.hpp"
#include "recordings/footage.hpp"
#include "shell/shell.hpp"
#include "tasks/finish_recording.hpp"

namespace tvl::tasks {

using state::Settings;
using state::Status;

namespace {

// A stats log of a long game is a few megabytes.
constexpr std::size_t kMaxStatsLogBytes = 64u << 20;
// Fewer costs could not pass at this level anyway: four out of four give 1/16 = 0.0625, while five
// out of five give 1/32 = 0.03125.
constexpr std::size_t kMinSignTestCosts = 5;
constexpr double kSignTestLevel = 0.05;

// The second argument is the number of steps per unit: 10 keeps one decimal, so 43.27 becomes
// 43.3.
double round_to(double v, double steps) { return std::round(v * steps) / steps; }

std::int64_t clamp_ms(double v) {
  if (!std::isfinite(v)) return 0;
  // Casting a double outside the int64 range is undefined, so both ends are cut off before the
  // cast. The largest int64 becomes 2^63 as a double, one more than fits, which is why the test is
  // >= and not >.
  if (v >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A cost is the share of the recorded frame time that recording adds: off 0.010 s and on 0.0125 s
// give 0.2. Pairs without two positive times are left out, so the result can be shorter than the
// input.
std::vector<double> pair_costs(const std::vector<std::pair<double, double>>& pairs) {
  std::vector<double> costs;
  for (auto [off, on] : pairs)
    if (off > 0 && on > 0) costs.push_back((on - off) / on);
  return costs;
}

std::vector<std::pair<double, double>> as_pairs(const std::vector<recordings::StatsSample>& samples) {
  std::vector<std::pair<double, double>> out;
  out.reserve(samples.size());
  for (const auto& s : samples) out.emplace_back(s.time, s.value);
  return out;
}

// Clears the pause together with the probe flag, so that neither a finished nor a dropped probe
// leaves the recorder paused.
void end_probe(RecordingControls& c, capture::RecorderShared& recorder, double t) {
  c.probe.on = false;
  recorder.paused = false;
  c.probe.last_end = t;
}

}  // namespace

std::uint64_t trim_threshold(std::uint32_t budget_gb) {
  // Dividing before multiplying keeps every intermediate value within the budget, at the price of
  // a few bytes lost to rounding.
  return recordings::budget_bytes(budget_gb) / 10 * kTrimEdgeTenths;
}

std::vector<std::int64_t> moment_times_ms(const recordings::TrackedGame* game) {
  std::vector<std::int64_t> out;
  if (!game) return out;
  for (const auto& m : game->moments) out.push_back(clamp_ms(std::round(m.t * 1000.0)) + game->offset_ms);
  return out;
}

void in_game_trim(const ControlPeers& peers, const std::filesystem::path& folder, capture::RecorderShared& recorder,
                  const recordings::TrackedGame* game, std::optional<std::int64_t> now_ms) {
  auto budget_gb = peers.profile.settings->with([](const Settings& s) { return s.segmentBudgetGb; });
  if (recordings::folder_usage(folder).bytes < trim_threshold(budget_gb)) return;
  auto moments = moment_times_ms(game);
  // The entries leave the recorder's list under its lock; the files go after it is released.
  auto doomed = recorder.segments.with([&](std::vector<recordings::Segment>& list) {
    const auto now = now_ms.value_or(peers.clock->unix_millis());
    auto picks = recordings::segments_to_trim(list, now, recordings::kTrimMinAgeMs, moments,
                                              recordings::kTrimBeforeMomentMs, recordings::kTrimAfterMomentMs);
    std::vector<recordings::Segment> out;
    // Goes from the highest index down, because each erase shifts the entries behind it: with
    // picks 1 and 3, erasing 1 first would make 3 point at the former entry 4. This relies on
    // picks being ascending and free of duplicates.
    for (auto it = picks.rbegin(); it != picks.rend(); ++it) {
      out.push_back(std::move(list[*it]));
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    return out;
  });
  for (const auto& s : doomed) delete_footage_file(peers.data_dir, s.path);
}

std::optional<double> window_repeats(const capture::StrainWindow& window) {
  if (window.samples.empty()) return std::nullopt;
  const auto& n = window.samples.back();
  // The newest sample meets the condition itself, so the search never ends at end().
  auto o = std::find_if(window.samples.begin(), window.samples.end(),
                        [&](const capture::StrainSample& s) { return s.time_ms >= n.time_ms - kRepeatsWindowMs; });
  if (n.time_ms - o->time_ms < kRepeatsMinSpanMs) return std::nullopt;
  // The order matters: counters that went backwards would wrap around in the unsigned subtraction.
  if (n.slots < o->slots || n.slots - o->slots < kRepeatsMinSlots) return std::nullopt;
  const double taken = static_cast<double>(n.frames_taken) - static_cast<double>(o->frames_taken);
  // With 1,800 slots and 1,530 frames taken in the window this gives 0.15.
  return 1.0 - taken / static_cast<double>(n.slots - o->slots);
}

bool strain_step_due(std::string_view quality, std::optional<double> game_fps, std::optional<double> repeats,
                     bool stepped_down) {
  return quality == "auto" && game_fps && repeats && *repeats > kStepDownRepeats && *game_fps < kStepDownGameFps &&
         !stepped_down;
}

bool restart_for(const capture::RecordingProfile& from, const capture::RecordingProfile& to) {
  return from.video && to.video && from.adapter_index == to.adapter_index;
}

bool probe_shows_cost(const std::vector<std::pair<double, double>>& pairs) {
  auto costs = pair_costs(pairs);
  const std::size_t n = costs.size();
  if (n < kMinSignTestCosts) return false;
  const auto c = static_cast<std::size_t>(std::count_if(costs.begin(), costs.end(), [](double x) { return x > kProbeCostEdge; }));
  // Sum of C(n, k) for k = c..n, over 2^n, in doubles (n stays small: one pair per probe).
  double tail = 0, binom = 1;
  // Each turn takes binom from C(n, k - 1) to C(n, k). With five costs all above the edge, tail is
  // 1 and 1/32 passes; with four above it, tail is 5 + 1 and 6/32 = 0.1875 does not.
  for (std::size_t k = 0; k <= n; ++k) {
    if (k > 0) binom = binom * static_cast<double>(n - k + 1) / static_cast<double>(k);
    if (k >= c) tail += binom;
  }
  return tail / std::pow(2.0, static_cast<double>(n)) < kSignTestLevel;
}

std::optional<StepDown> step_down(const ProfilePeers& peers) {
  auto current = peers.profile->get();
  auto gpus = peers.hardware->with([](const capture::HardwareSurvey& s) { return s.gpus; });
  auto next = capture::step_down_profile(current, gpus);
  if (!next) return std::nullopt;
  StepDown out{capture::profile_label(current), capture::profile_label(*next), restart_for(current, *next)};
  peers.profile->set(*next);
  refresh_encoder_label(peers);
  return out;
}

std::vector<recordings::StatsSample> game_stats_samples(const league::Locator* locator) {
  if (!locator) return {};
  auto file = recordings::find_stats_log(locator->league_folder());
  if (!file) return {};
  // The install folder may be writable by others: no FIFO, device or other user's file.
  auto text = files::read_foreign(*file, kMaxStatsLogBytes);
  if (!text) return {};
  return recordings::read_stats_log(*text);
}

void strain_check(const ControlPeers& peers, RecordingControls& c, capture::RecorderShared& recorder, double t,
                  capture::OutcomeTracker& outcome, bool& restart_wanted) {
  // Repeats beside the app's own work say nothing about the game's strain, so the window starts
  // over and must fill again before window_repeats answers.
  if (work_running(*peers.profile.status))
    c.window.samples.clear();
  else
    capture::push_sample(c.window, peers.clock->unix_millis(), recorder.frames_taken.load(), recorder.slots.load());
  if (t - c.last_check < kStrainCheckEveryS) return;
  c.last_check = t;

  auto rate = capture::recent_rate(as_pairs(game_stats_samples(peers.locator)), t);
  std::optional<double> fps = rate.valid && rate.rate && std::isfinite(*rate.rate) ? rate.rate : std::nullopt;
  auto repeats = window_repeats(c.window);
  if (repeats && !std::isfinite(*repeats)) repeats.reset();
  if (outcome.open) {
    if (fps) outcome.open->game_fps = round_to(*fps, 10);
    if (repeats) outcome.open->repeats = round_to(*repeats, 100);
  }
  if (t - c.last_log >= kStrainLogEveryS) {
    c.last_log = t;
    log::info(log::kAppTarget, "recording strain",
              {{"game_fps", fps.value_or(-1)}, {"repeats", repeats.value_or(-1)}, {"game_s", t}});
  }
  auto quality = peers.profile.settings->with([](const Settings& s) { return s.recordQuality; });
  if (!strain_step_due(quality, fps, repeats, c.stepped_down)) return;
  // Set before the attempt, so a profile with nothing below it also uses up the one try.
  c.stepped_down = true;
  auto step = step_down(peers.profile);
  if (!step) return;
  log::info(log::kAppTarget, "recording profile stepped down",
            {{"from", step->from}, {"to", step->to}, {"game_fps", *fps}, {"repeats", *repeats}});
  emit_changed(*peers.shell);
  if (step->restart) restart_wanted = true;
  if (outcome.open) outcome.open->stepped_down = true;
}

void cost_watch(const ControlPeers& peers, RecordingControls& c, capture::RecorderShared& recorder, double t,
                std::size_t moments, bool& restart_wanted) {
  auto& p = c.probe;
  // A changed moment count ends a running probe at once, so the recorder does not stay paused
  // after a moment.
  if (moments != p.moments_seen) {
    p.moments_seen = moments;
    p.last_moment = t;
    if (p.on) {
      end_probe(c, recorder, t);
      log::info(log::kAppTarget, "cost probe dropped: a moment happened");
    }
  }
  if (!p.first_time) {
    p.first_time = t;
    p.last_end = t;
  }
  const bool busy = work_running(*peers.profile.status);
  if (p.on && busy) {
    end_probe(c, recorder, t);
    log::info(log::kAppTarget, "cost probe dropped: the app's own work ran beside it");
  }
  if (p.on && !busy && t >= p.t1) {
    end_probe(c, recorder, t);
    p.due = CostProbe::Due{t + kProbeEvalDelayS, p.t0, p.t1};
  }
  if (!p.due || t < p.due->at) return;
  auto due = *p.due;
  p.due.reset();
  auto samples = game_stats_samples(peers.locator);
  // Two seconds next to the start of the pause are left out on both sides: a probe from 600 to 620
  // compares 602 to 620 with the 20 seconds from 578 to 598.
  auto off = recordings::fps_in_window(samples, due.t0 + 2, due.t1);
  auto on = recordings::fps_in_window(samples, due.t0 - 22, due.t0 - 2);
  // The due entry is already cleared, so a probe without both values is given up and adds no pair.
  if (!off || !on) return;
  p.pairs.emplace_back(*off, *on);
  auto median = capture::cost_median(p.pairs);
  log::info(log::kAppTarget, "cost probe",
            {{"off_ms", *off * 1000}, {"on_ms", *on * 1000}, {"pairs", p.pairs.size()}, {"cost", median.value_or(-1)}});
  peers.profile.status->with([&](Status& s) { s.cost = median; });
  auto quality = peers.profile.settings->with([](const Settings& s) { return s.recordQuality; });
  if (quality == "auto" && median && probe_shows_cost(p.pairs) && *median > kProbeCostEdge) {
    if (auto step = step_down(peers.profile)) {
      log::info(log::kAppTarget, "recording profile stepped down", {{"from", step->from}, {"to", step->to}, {"cost", *median}});
      if (step->restart) restart_wanted = true;
      // These pairs measured the profile just replaced; the new one has to gather its own.
      p.pairs.clear();
    }
  }
  emit_changed(*peers.shell);
}

}  // namespace tvl::tasks
