/*
 * Judges how well a player's key presses perform a combo. `resource_casts` infers casts from drops
 * of the resource, `merge_casts` joins them with the casts seen on screen, and `judge_combo` cuts
 * the presses into attempts and measures each against the steps, using the casts as confirmation.
 * `rep_summary` then condenses the results, and the JSON functions write them out. The times
 * compared with each other are in milliseconds and must come from the same clock; presses and
 * samples are expected in time order.
 */
#include "drills/combo.hpp"

#include <algorithm>

namespace tvl::drills {

namespace {
constexpr double kResourceDrop = 15.0;
constexpr std::int64_t kResourceWindowMs = 600;
constexpr std::int64_t kAttemptGapMs = 4000;
constexpr std::int64_t kConfirmBeforeMs = 50;
constexpr std::int64_t kConfirmAfterMs = 600;
}  // namespace

std::string_view cast_via_text(CastVia v) { return v == CastVia::Resource ? "resource" : "screen"; }

std::string_view rep_outcome_text(RepOutcome o) {
  switch (o) {
    case RepOutcome::Ok: return "ok";
    case RepOutcome::Slow: return "slow";
    case RepOutcome::Order: return "order";
    case RepOutcome::Partial: return "partial";
    case RepOutcome::Unconfirmed: return "unconfirmed";
  }
  return "ok";
}

std::vector<ComboStep> combo_steps(const json::Json& params) {
  if (!params.is_object()) return {};
  auto it = params.find("steps");
  if (it == params.end() || !it->is_array()) return {};
  auto steps = json::decode<std::vector<ComboStep>>(*it);
  return steps ? std::move(*steps) : std::vector<ComboStep>{};
}

// Each drop of at least 15 between neighbouring samples is given to the latest unused press no
// more than 600 ms before it. With presses Q at 1900 and E at 2100, and the resource falling from
// 300 to 250 at the sample of 2200, E gets the cast, timed 2200. A drop with no such press is
// ignored.
std::vector<Cast> resource_casts(const std::vector<Input>& inputs, const std::vector<Sample>& samples) {
  std::vector<Input> presses;
  for (const auto& i : inputs)
    if (is_ability(i.k)) presses.push_back(i);
  std::vector<Cast> out;
  if (presses.empty()) return out;
  // A press explains one drop only, so a second drop must find another press.
  std::vector<bool> used(presses.size(), false);
  for (std::size_t s = 1; s < samples.size(); ++s) {
    const auto& prev = samples[s - 1];
    const auto& next = samples[s];
    if (!prev.res || !next.res || *prev.res - *next.res < kResourceDrop) continue;
    std::int64_t t = next.w;
    for (std::size_t p = presses.size(); p-- > 0;) {
      if (used[p]) continue;
      std::int64_t d = t - presses[p].w;
      if (d >= 0 && d <= kResourceWindowMs) {
        used[p] = true;
        out.push_back({t, presses[p].k, CastVia::Resource});
        break;
      }
    }
  }
  return out;
}

std::vector<Cast> merge_casts(std::vector<Cast> resource, const std::vector<Cast>& screen) {
  resource.insert(resource.end(), screen.begin(), screen.end());
  std::stable_sort(resource.begin(), resource.end(), [](const Cast& a, const Cast& b) { return a.w < b.w; });
  return resource;
}

namespace {

// A cast from `resource_casts` never comes before its press, so the 50 ms allowed beforehand
// matter for casts from elsewhere.
bool confirmed(const Input& p, const std::vector<Cast>& casts) {
  return std::any_of(casts.begin(), casts.end(), [&](const Cast& c) {
    return c.k == p.k && c.w >= p.w - kConfirmBeforeMs && c.w <= p.w + kConfirmAfterMs;
  });
}

// Needs a non-empty attempt. Take steps Q, optional W, and E with a limit of 800: presses Q at
// 1000 and E at 1500 skip W and give gaps 0 and 500 and a span of 500. With E at 2000 the gap of
// 1000 is too slow: `faultAt` is 2 and the span stays 0, because `last` moves only on accepted
// presses.
Rep judge_attempt(const std::vector<ComboStep>& steps, const std::vector<Input>& attempt,
                  const std::vector<Cast>& casts) {
  Rep rep;
  rep.startW = attempt.front().w;
  std::size_t s = 0;
  std::int64_t last = rep.startW;
  bool unconfirmed = false;
  std::optional<RepOutcome> fault;
  for (const auto& p : attempt) {
    if (s >= steps.size()) break;
    while (s < steps.size() && steps[s].optional && steps[s].k != p.k) ++s;
    if (s >= steps.size()) break;
    if (steps[s].k != p.k) {
      fault = RepOutcome::Order;
      break;
    }
    std::int64_t gap = s > 0 ? p.w - last : 0;
    if (s > 0 && gap > static_cast<std::int64_t>(steps[s].maxGapMs)) {
      fault = RepOutcome::Slow;
      rep.gaps.push_back(gap);
      break;
    }
    rep.gaps.push_back(gap);
    last = p.w;
    // A missing confirmation does not end the attempt, so a later order, speed or completeness
    // fault takes precedence over it.
    if (is_ability(steps[s].k) && !confirmed(p, casts)) unconfirmed = true;
    ++s;
  }
  rep.spanMs = last - rep.startW;
  if (fault) {
    rep.outcome = *fault;
    rep.faultAt = static_cast<std::uint32_t>(s);
    return rep;
  }
  // Leftover optional steps do not make an attempt partial; one leftover required step does.
  for (std::size_t i = s; i < steps.size(); ++i)
    if (!steps[i].optional) {
      rep.outcome = RepOutcome::Partial;
      rep.faultAt = static_cast<std::uint32_t>(s);
      return rep;
    }
  rep.outcome = unconfirmed ? RepOutcome::Unconfirmed : RepOutcome::Ok;
  return rep;
}

}  // namespace

std::vector<Rep> judge_combo(const std::vector<ComboStep>& steps, const std::vector<Input>& inputs,
                             const std::vector<Cast>& casts) {
  std::vector<Rep> reps;
  if (steps.empty()) return reps;
  std::vector<Input> kept;
  // Presses of slots outside the combo are dropped first, so they neither break the order nor keep
  // an attempt open.
  for (const auto& i : inputs)
    if (std::any_of(steps.begin(), steps.end(), [&](const ComboStep& s) { return s.k == i.k; })) kept.push_back(i);
  std::vector<Input> attempt;
  for (const auto& p : kept) {
    // The pause is measured from the previous press, and exactly 4000 ms still joins. The first
    // step's key opens a new attempt only once the current one has as many presses as there are
    // steps: for Q, E, Q the second Q still joins, and a Q after that starts afresh.
    bool joins = !attempt.empty() && p.w - attempt.back().w <= kAttemptGapMs &&
                 !(p.k == steps.front().k && attempt.size() >= steps.size());
    if (!attempt.empty() && !joins) {
      reps.push_back(judge_attempt(steps, attempt, casts));
      attempt.clear();
    }
    attempt.push_back(p);
  }
  if (!attempt.empty()) reps.push_back(judge_attempt(steps, attempt, casts));
  return reps;
}

RepSummary rep_summary(const std::vector<Rep>& reps) {
  RepSummary s;
  s.reps = reps.size();
  std::vector<std::int64_t> spans;
  for (const auto& r : reps)
    if (r.outcome == RepOutcome::Ok) spans.push_back(r.spanMs);
  s.ok = spans.size();
  if (!spans.empty()) {
    std::sort(spans.begin(), spans.end());
    // Only successful reps count, and an even number of spans takes the upper middle one: 900,
    // 1000, 1200, 1500 give 1200.
    s.medianSpanMs = spans[spans.size() / 2];
  }
  return s;
}

json::Json rep_json(const Rep& r) {
  return json::Json{{"startW", r.startW},
                    {"outcome", std::string(rep_outcome_text(r.outcome))},
                    {"gaps", r.gaps},
                    {"faultAt", r.faultAt ? json::Json(*r.faultAt) : json::Json(nullptr)},
                    {"spanMs", r.spanMs}};
}

json::Json summary_json(const RepSummary& s) {
  return json::Json{{"reps", s.reps},
                    {"ok", s.ok},
                    {"medianSpanMs", s.medianSpanMs ? json::Json(*s.medianSpanMs) : json::Json(nullptr)}};
}

json::Json cast_json(const Cast& c) {
  return json::Json{{"w", c.w}, {"k", std::string(slot_name(c.k))}, {"via", std::string(cast_via_text(c.via))}};
}

json::Json input_json(const Input& i) { return json::Json{{"w", i.w}, {"k", std::string(slot_name(i.k))}}; }

}  // namespace tvl::drills
