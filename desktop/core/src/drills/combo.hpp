#pragma once
// Combo judging: which presses really cast, how the presses cut into attempts, and how each
// attempt measures up to the combo's steps (order, optional steps, gaps, confirmation).
#include <cstdint>
#include <optional>
#include <vector>

#include "drills/samples.hpp"

namespace tvl::drills {

enum class RepOutcome { Ok, Slow, Order, Partial, Unconfirmed };
std::string_view rep_outcome_text(RepOutcome o);

struct Rep {
  std::int64_t startW = 0;
  RepOutcome outcome = RepOutcome::Ok;
  std::vector<std::int64_t> gaps;
  std::optional<std::uint32_t> faultAt;
  std::int64_t spanMs = 0;
  bool operator==(const Rep&) const = default;
};

struct RepSummary {
  std::size_t reps = 0;
  std::size_t ok = 0;
  std::optional<std::int64_t> medianSpanMs;
};

// The steps under "steps" of a combo drill's params; empty when any step does not read.
std::vector<ComboStep> combo_steps(const json::Json& params);
// Ability presses confirmed by a drop of the resource within 600 ms.
std::vector<Cast> resource_casts(const std::vector<Input>& inputs, const std::vector<Sample>& samples);
// Resource casts and screen casts, by time (resource casts first among equal times).
std::vector<Cast> merge_casts(std::vector<Cast> resource, const std::vector<Cast>& screen);
std::vector<Rep> judge_combo(const std::vector<ComboStep>& steps, const std::vector<Input>& inputs,
                             const std::vector<Cast>& casts);
RepSummary rep_summary(const std::vector<Rep>& reps);

json::Json rep_json(const Rep& r);
json::Json summary_json(const RepSummary& s);
json::Json cast_json(const Cast& c);
json::Json input_json(const Input& i);

}  // namespace tvl::drills
