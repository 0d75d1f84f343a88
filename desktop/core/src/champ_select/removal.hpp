#pragma once
// Taking the imported builds out of the League client after the game: the item sets and created
// pages are removed and the member's overwritten pages put back, as the imports store lists them.
#include <expected>
#include <memory>

#include "champ_select/state.hpp"

namespace tvl::champ_select {

// What is still to undo: the lists of the record that stayed pending.
struct Pending {
  std::vector<std::string> sets;
  std::vector<std::int64_t> pages;
  std::vector<SavedPage> restore;
};

runtime::Task<std::expected<Pending, CsCallError>> undo_imports(const CsClient& client, Imports record);

// One removal pass of the watcher (every fifth tick). Only the entries the undo completed leave
// the record, so an import that lands meanwhile is kept and waits for its own game.
runtime::Task<void> removal_pass(std::shared_ptr<ChampSelect> cs, AssistantInputs in);

}  // namespace tvl::champ_select
