#pragma once
// The commands of the two champion-select pages, on the shared assistant state.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "champ_select/state.hpp"

namespace tvl::champ_select {

using CommandResult = runtime::Task<std::expected<json::OrderedJson, std::string>>;

CommandResult cs_view(std::shared_ptr<ChampSelect> cs);
CommandResult cs_import(std::shared_ptr<ChampSelect> cs, shell::Shell& shell, std::optional<std::int64_t> replace_page);
// Hovers the champion on the member's open pick or ban action; never locks it in.
CommandResult cs_hover(std::shared_ptr<ChampSelect> cs, std::int64_t champion);
CommandResult cs_counters(std::shared_ptr<ChampSelect> cs, std::int64_t champion);
CommandResult cs_best(std::shared_ptr<ChampSelect> cs, std::int64_t champion);
// `rect` is [x, y, width, height] in fractions of the overlay, or null (no card).
CommandResult cs_card(std::shared_ptr<ChampSelect> cs, json::Json rect);
CommandResult cs_visible(std::shared_ptr<ChampSelect> cs);

}  // namespace tvl::champ_select
