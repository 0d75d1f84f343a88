/*
 * Reverts recorded imports in the client once a match has been played. Each pass works on a copy
 * of the record, so no lock is held while requests run, and merges the outcome back afterwards.
 * The `played` flag carries the state between passes: a pass during a match sets it, and a later
 * pass in an after-game phase acts on it. Whatever could not be undone stays in the record for
 * another try.
 */
#include "champ_select/removal.hpp"

#include <algorithm>

#include "champ_select/import.hpp"
#include "league/phase.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::champ_select {

using json::Json;

namespace {

bool after_game_phase(std::string_view phase) {
  const auto p = league::phase_from(phase);
  return p == league::Phase::EndOfGame || p == league::Phase::Lobby || p == league::Phase::None;
}

bool holds_page(const Json& pages, std::int64_t id) {
  if (!pages.is_array()) return false;
  // An entry with no integer id never matches, because an empty optional differs from any number.
  return std::any_of(pages.begin(), pages.end(), [&](const Json& p) { return p.is_object() && int_at(p, "id") == id; });
}

template <class T>
bool contains(const std::vector<T>& list, const T& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// `current` without the entries of `done` that are not `pending`, keeping those an import
// recorded again meanwhile.
template <class T>
void drop_completed(std::vector<T>& current, const std::vector<T>& done, const std::vector<T>& pending,
                    const std::vector<T>& again) {
  // If the copy held A and B and B is still pending, only A goes. If A was imported again during
  // the requests, it stays too.
  std::erase_if(current, [&](const T& v) { return contains(done, v) && !contains(pending, v) && !contains(again, v); });
}

}  // namespace

// `client` is held by reference across the awaits, so it must outlive the task. An error return
// means the caller leaves its record as it was; repeating work that had already succeeded is
// harmless, since sets and pages no longer found count as done.
runtime::Task<std::expected<Pending, CsCallError>> undo_imports(const CsClient& client, Imports record) {
  auto phase_answer = co_await client.request("GET", "/lol-gameflow/v1/gameflow-phase");
  if (!phase_answer) co_return std::unexpected(phase_answer.error());
  // Asks the client afresh, since the phase the caller saw may have changed. An answer that is not
  // text reads as the None phase, which permits the cleanup.
  const std::string phase = *phase_answer && (*phase_answer)->is_string()
                                ? (*phase_answer)->get<std::string>()
                                : std::string(league::phase_text(league::Phase::None));
  if (!after_game_phase(phase)) co_return std::unexpected(CsCallError::not_allowed("cleanup in " + phase));

  // Sets start out pending and are cleared on success, so a missing summoner id or an unexpected
  // document keeps them. Pages and restores work the other way round: only failures are added.
  Pending pending{record.sets, {}, {}};
  if (!record.sets.empty()) {
    auto summoner = co_await client.request("GET", "/lol-summoner/v1/current-summoner");
    if (!summoner) co_return std::unexpected(summoner.error());
    const std::int64_t id = *summoner ? number_at(**summoner, "summonerId") : 0;
    if (id >= 1) {
      const std::string path = "/lol-item-sets/v1/item-sets/" + std::to_string(id) + "/sets";
      auto sets = co_await client.request("GET", path);
      if (!sets) co_return std::unexpected(sets.error());
      if (*sets && (*sets)->is_object() && (*sets)->contains("itemSets") && (**sets)["itemSets"].is_array()) {
        auto without = item_sets_without(**sets, record.sets);
        if (!without) {
          pending.sets.clear();  // the client no longer has them
        } else {
          auto put = co_await client.request("PUT", path, std::move(*without));
          if (put) pending.sets.clear();
        }
      }
    }
  }

  auto list = co_await client.request("GET", "/lol-perks/v1/pages");
  if (!list) co_return std::unexpected(list.error());
  const Json pages = *list ? **list : Json::array();
  for (auto id : record.pages) {
    // A page the client no longer lists needs no deletion and counts as done.
    if (!holds_page(pages, id)) continue;
    auto gone = co_await client.request("DELETE", "/lol-perks/v1/pages/" + std::to_string(id));
    if (!gone) pending.pages.push_back(id);
  }
  for (const auto& saved : record.restore) {
    // An overwritten page that has since disappeared is not created again.
    if (!holds_page(pages, saved.id)) continue;
    Json body{{"name", saved.runes.name},
              {"primaryStyleId", saved.runes.primaryStyleId},
              {"subStyleId", saved.runes.subStyleId},
              {"selectedPerkIds", saved.runes.selectedPerkIds}};
    auto put = co_await client.request("PUT", "/lol-perks/v1/pages/" + std::to_string(saved.id), std::move(body));
    if (!put) pending.restore.push_back(saved);
  }
  co_return pending;
}

runtime::Task<void> removal_pass(std::shared_ptr<ChampSelect> cs, AssistantInputs in) {
  Imports copy;
  {
    std::lock_guard lock(cs->imports_mutex);
    copy = cs->imports;
    // Emptied under the same lock as the copy, so from here on it lists exactly what lands after
    // the copy was taken.
    cs->merged_since_pass = {};
  }
  if (copy.empty()) co_return;
  if (league::in_match(league::phase_from(in.phase))) {
    // Already marked, so the file is not saved again on every pass of the match.
    if (copy.played) co_return;
    {
      std::lock_guard lock(cs->imports_mutex);
      cs->imports.played = true;
    }
    persist_imports(*cs);
    co_return;
  }
  if (!copy.played || !after_game_phase(in.phase)) co_return;
  if (!client_process_running(cs->league)) co_return;
  auto client = co_await lcu_base_url(cs->league);
  if (!client) co_return;
  // The copy is passed by value and kept here, as the merge below compares it with what stayed
  // pending.
  auto undone = co_await undo_imports(*client, copy);
  if (!undone) {
    log::debug(log::kPanelTarget, "imported build not removed yet", {{"error", cs_call_error_text(undone.error())}});
    co_return;
  }
  const bool left = !undone->sets.empty() || !undone->pages.empty() || !undone->restore.empty();
  log::info(log::kPanelTarget, "imported build removed after the game",
            {{"sets", copy.sets.size() - undone->sets.size()},
             {"pages", copy.pages.size() - undone->pages.size()},
             {"restored", copy.restore.size() - undone->restore.size()},
             {"left", left}});
  {
    std::lock_guard lock(cs->imports_mutex);
    auto& record = cs->imports;
    const auto& again = cs->merged_since_pass;
    drop_completed(record.sets, copy.sets, undone->sets, again.sets);
    drop_completed(record.pages, copy.pages, undone->pages, again.pages);
    drop_completed(record.restore, copy.restore, undone->restore, again.restore);
    // An import that landed meanwhile waits for its own game.
    record.played = again.empty() && left;
  }
  persist_imports(*cs);
}

}  // namespace tvl::champ_select
