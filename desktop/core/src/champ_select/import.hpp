#pragma once
// Writing the panel's build into the League client: the item set, the rune page (never in place
// of one of the member's own pages unless the member agreed) and the summoner spells, recorded
// in the imports store so that it comes out again after the game.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "champ_select/state.hpp"

namespace tvl::champ_select {

// What the import may use of the imports store: the rune pages this program wrote.
struct OwnWrites {
  std::vector<std::int64_t> pages;
};

// The client layer: reads the session, then writes the item set, the rune page and the spells.
// Fails only when the session cannot be read or there is none.
runtime::Task<std::expected<ImportResult, CsCallError>> write_build(const CsClient& client, Build build,
                                                                    std::int64_t champion, OwnWrites own,
                                                                    std::optional<std::int64_t> replace_page,
                                                                    bool runes, bool spells);

// The panel layer: refuses with "no build" or "busy", marks the view as importing, runs
// `write_build`, shows and records the outcome, and tells the pages at the start and the end.
runtime::Task<std::expected<ImportResult, std::string>> import_build(std::shared_ptr<ChampSelect> cs,
                                                                     shell::Shell& shell,
                                                                     std::optional<std::int64_t> replace_page,
                                                                     bool runes, bool spells);

// Saves the shared record as it stands now, under the file's save mutex (so a later state is
// never overwritten by an earlier one).
void persist_imports(ChampSelect& cs);

}  // namespace tvl::champ_select
