#pragma once
// The panel's answers from the site: the build for the member's champion, the team reading, and
// the overlay's counters and best picks (cached for the rest of the champion select). An answer
// for a selection that is no longer current is dropped.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "champ_select/state.hpp"

namespace tvl::champ_select {

runtime::Task<void> load_build(std::shared_ptr<ChampSelect> cs, shell::Shell& shell, BuildRequest request);
runtime::Task<void> read_comp(std::shared_ptr<ChampSelect> cs, shell::Shell& shell, std::vector<std::string> mine,
                              std::vector<std::string> theirs);
// A JSON value, none when the site has none, or "unknown champion", "limited" or "offline".
runtime::Task<std::expected<std::optional<json::Json>, std::string>> panel_answers(std::shared_ptr<ChampSelect> cs,
                                                                                   std::string kind, std::string key,
                                                                                   std::int64_t champion);
// The answer with each listed champion's id added ("id" 0 when its name is not known).
json::Json add_answer_ids(ChampSelect& cs, json::Json value);

}  // namespace tvl::champ_select
