/*
 * Carries the panel's build into the League client and records what was written. import_build
 * claims the build under the panel lock, which raises the importing flag, then finds the client's
 * address and lets write_build send the requests; record_import lowers the flag and merges the
 * outcome into the imports store. Item set, runes and spells are separate steps: a failed one is
 * logged and listed as missed, and the next still runs. No lock is held across a co_await, so the
 * build, the champion and the recorded page ids are copies taken beforehand.
 */
#include "champ_select/import.hpp"

#include "files/atomic.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::champ_select {

using json::Json;

namespace {

// Portuguese words that go into ImportResult::missed, while the log texts stay English.
constexpr const char* kMissedItems = "itens";
constexpr const char* kMissedRunes = "runas";
constexpr const char* kMissedSpells = "feitiços";
constexpr std::string_view kSummonerPath = "/lol-summoner/v1/current-summoner";

// Reads the summoner id, then the item-sets document under it, and puts the whole document back
// with this champion's set exchanged. The document has to be read first because the PUT carries
// the member's other sets too. An answer without a usable id or an itemSets array is reported as a
// 404 of that path before anything is written.
runtime::Task<std::expected<void, CsCallError>> write_item_set(const CsClient& client, const Build& build,
                                                               std::int64_t champion) {
  auto summoner = co_await client.request("GET", std::string(kSummonerPath));
  if (!summoner) co_return std::unexpected(summoner.error());
  // A missing body or one that is no object gives 0, which the next check refuses.
  const std::int64_t id = *summoner && (*summoner)->is_object() ? number_at(**summoner, "summonerId") : 0;
  if (id < 1) co_return std::unexpected(CsCallError::http(std::string(kSummonerPath), 404));
  const std::string path = "/lol-item-sets/v1/item-sets/" + std::to_string(id) + "/sets";
  auto sets = co_await client.request("GET", path);
  if (!sets) co_return std::unexpected(sets.error());
  // Each test makes the next one valid: a body, an object, the key, then an array under it.
  if (!*sets || !(*sets)->is_object() || !(*sets)->contains("itemSets") || !(**sets)["itemSets"].is_array())
    co_return std::unexpected(CsCallError::http(path, 404));
  auto put = co_await client.request("PUT", path, item_sets_with_build(**sets, champion, build));
  if (!put) co_return std::unexpected(put.error());
  co_return std::expected<void, CsCallError>{};
}

// `done` starts as success, and the runes count as written only when it holds and `choice` is
// empty. The page fields can be set although `done` is an error, because a page may be written
// before a later request fails.
struct RuneOutcome {
  std::expected<void, CsCallError> done;
  std::optional<PageChoice> choice;  // the step ended with a page choice, writing nothing
  std::optional<std::int64_t> created_page;
  std::optional<SavedPage> replaced_page;
};

// The runes written to the page `choice` names (or to `replace_page`, which the member agreed to
// give up, when it can be put back after the game); answers the page to make current, none when
// nothing was written.
runtime::Task<std::expected<std::optional<std::int64_t>, CsCallError>> write_chosen_page(
    const CsClient& client, const PageChoice& choice, const Json& pages, const Json& body,
    std::optional<std::int64_t> replace_page, RuneOutcome& out) {
  switch (choice.kind) {
    case PageChoice::Kind::Update: {
      auto put = co_await client.request("PUT", "/lol-perks/v1/pages/" + std::to_string(choice.id), body);
      if (!put) co_return std::unexpected(put.error());
      // An updated page is reported in the same field as a new one; merge_import skips an id it
      // already holds.
      out.created_page = choice.id;
      co_return choice.id;
    }
    case PageChoice::Kind::Create: {
      auto made = co_await client.request("POST", "/lol-perks/v1/pages", body);
      if (!made) co_return std::unexpected(made.error());
      const std::int64_t id = *made ? number_at(**made, "id") : 0;
      if (id < 1) co_return std::nullopt;
      out.created_page = id;
      co_return id;
    }
    case PageChoice::Kind::Ask:
      // The member's consent in `replace_page` counts only when the choice is Ask. With Update or
      // Create it is not looked at, and a page that is no longer editable in the list just read
      // leads to the question again.
      if (replace_page && page_is_editable(pages, *replace_page)) {
        // The page is overwritten only when it can be kept as it was, so it comes back after the
        // game. Otherwise the runes stay as they are: asking again would only get the same answer.
        auto saved = saved_page_from(pages, *replace_page);
        if (!saved)
          co_return std::unexpected(CsCallError::not_allowed("rune page " + std::to_string(*replace_page) +
                                                             " could not be put back after the game"));
        auto put = co_await client.request("PUT", "/lol-perks/v1/pages/" + std::to_string(*replace_page), body);
        if (!put) co_return std::unexpected(put.error());
        // Set only after the PUT succeeded, so a failed write leaves no page to put back.
        out.replaced_page = std::move(saved);
        co_return *replace_page;
      }
      out.choice = choice;
      co_return std::nullopt;
    case PageChoice::Kind::Blocked: out.choice = choice; co_return std::nullopt;
  }
  co_return std::nullopt;
}

// Reads the page list and the inventory, lets choose_rune_page decide, writes the page and then
// makes it the current one. `out` is returned on failure as well: when a page is created but the
// currentpage request fails, the caller gets the error together with created_page and can still
// record the page.
runtime::Task<RuneOutcome> write_rune_page(const CsClient& client, const Runes& runes, const OwnWrites& own,
                                           std::optional<std::int64_t> replace_page) {
  RuneOutcome out;
  auto fail = [&](CsCallError e) {
    out.done = std::unexpected(std::move(e));
    return out;
  };
  auto list = co_await client.request("GET", "/lol-perks/v1/pages");
  if (!list) co_return fail(list.error());
  // A missing body becomes JSON null, so the calls below always have a value to look at.
  const Json pages = *list ? **list : Json(nullptr);
  auto inventory = co_await client.request("GET", "/lol-perks/v1/inventory");
  if (!inventory) co_return fail(inventory.error());
  const bool can_add = *inventory && flag_at(**inventory, "canAddCustomPage");
  const Json body = rune_page_body(runes);

  const auto choice = choose_rune_page(pages, can_add, own.pages);
  auto current = co_await write_chosen_page(client, choice, pages, body, replace_page, out);
  if (!current) co_return fail(current.error());
  // Empty when the step ended in a question or a block; the member's current page then stays
  // selected.
  if (*current && **current >= 1) {
    auto made_current = co_await client.request("PUT", "/lol-perks/v1/currentpage", Json(**current));
    if (!made_current) co_return fail(made_current.error());
  }
  co_return out;
}

// `pair` must hold two spells, since both are read without a check here; write_build tests the
// size before calling.
runtime::Task<std::expected<void, CsCallError>> set_spells(const CsClient& client, const std::vector<std::int64_t>& pair,
                                                           const LocalCell& me) {
  const std::int64_t s1 = pair[0], s2 = pair[1];
  // Each spell stays on the key the member already has it on.
  const bool swap = me.spell1 == s2 || me.spell2 == s1;
  // For the build's pair 4 and 14 with 14 already on the member's first key, `swap` is true and
  // the body sends 14 then 4. When the member has neither spell, the build's order stands.
  Json body{{"spell1Id", swap ? s2 : s1}, {"spell2Id", swap ? s1 : s2}};
  auto r = co_await client.request("PATCH", "/lol-champ-select/v1/session/my-selection", std::move(body));
  if (!r) co_return std::unexpected(r.error());
  co_return std::expected<void, CsCallError>{};
}

}  // namespace

// The session is read first so that nothing is written outside champion select, and its local cell
// later shows on which keys the member has the spells. `client` is held by reference only, so the
// caller must keep it alive until the task ends.
runtime::Task<std::expected<ImportResult, CsCallError>> write_build(const CsClient& client, Build build,
                                                                    std::int64_t champion, OwnWrites own,
                                                                    std::optional<std::int64_t> replace_page,
                                                                    bool runes, bool spells) {
  auto session = co_await read_session(client);
  if (!session) co_return std::unexpected(session.error());
  if (!*session) co_return std::unexpected(CsCallError::not_allowed("not in champion select"));
  ImportResult result;

  auto items = co_await write_item_set(client, build, champion);
  if (items) {
    result.items = true;
    // Named only after the write succeeded, so the imports record never lists a set that this
    // import failed to put.
    result.set_uid = set_uid_of(champion);
  } else {
    log::warn(log::kChampSelectClientTarget, "item set not imported", {{"error", cs_call_error_text(items.error())}});
    result.missed.push_back(kMissedItems);
  }

  // Runes that were not asked for, or that the build lacks, end up neither as imported nor as
  // missed.
  if (runes && build.runes) {
    auto rune = co_await write_rune_page(client, *build.runes, own, replace_page);
    // Copied before the failure check, since a page may exist or be overwritten even when the step
    // failed afterwards.
    result.created_page = rune.created_page;
    result.replaced_page = rune.replaced_page;
    if (!rune.done) {
      log::warn(log::kChampSelectClientTarget, "rune page not imported",
                {{"error", cs_call_error_text(rune.done.error())}});
      result.missed.push_back(kMissedRunes);
    } else if (rune.choice) {
      // An open question is not a failure: `runes` stays false and nothing is added to `missed`.
      result.ask = rune.choice;
    } else {
      result.runes = true;
    }
  }

  if (spells && build.spells && build.spells->size() == 2) {
    auto set = co_await set_spells(client, *build.spells, (*session)->me);
    if (set) {
      result.spells = true;
    } else {
      log::warn(log::kChampSelectClientTarget, "spells not set", {{"error", cs_call_error_text(set.error())}});
      result.missed.push_back(kMissedSpells);
    }
  }
  co_return result;
}

// The file's mutex is taken first and held from the copy to the write; the inner lock covers only
// the copy, so threads using the record need not wait for the disk. It calls write_imports_file
// because save_imports would lock the same file mutex again.
void persist_imports(ChampSelect& cs) {
  std::lock_guard file(files::save_mutex(cs.imports_path));
  Imports copy;
  {
    std::lock_guard lock(cs.imports_mutex);
    copy = cs.imports;
  }
  write_imports_file(copy, cs.imports_path);
}

namespace {

// A copy of what the import needs, so the panel may move on to another champion while the requests
// run.
struct ClaimedBuild {
  Build build;
  std::int64_t champion = 0;
};

// Takes the panel's build for one import, marking the panel as importing; refuses with "no
// build" when the member has none and "busy" while another import runs.
std::expected<ClaimedBuild, std::string> claim_panel_build(ChampSelect& cs) {
  // build_is_members needs this lock and takes build_key_mutex inside it, the same order as in
  // update_panel.
  std::lock_guard panel(cs.panel_mutex);
  if (!build_is_members(cs)) return std::unexpected(std::string("no build"));
  if (cs.panel.importing) return std::unexpected(std::string("busy"));
  // Test and set happen under one hold of the lock, so two calls at once cannot both pass. After a
  // successful claim record_import has to run, or later imports are refused as busy.
  cs.panel.importing = true;
  return ClaimedBuild{*cs.panel.build, cs.panel.me.championId};
}

// Copies the page ids under the lock, so choose_rune_page works on a fixed list during the
// requests.
OwnWrites own_writes_of(ChampSelect& cs) {
  std::lock_guard lock(cs.imports_mutex);
  return {cs.imports.pages};
}

// The build written through the League client, its errors as their display texts.
runtime::Task<std::expected<ImportResult, std::string>> write_to_client(ChampSelect& cs, ClaimedBuild claimed,
                                                                        OwnWrites own,
                                                                        std::optional<std::int64_t> replace_page,
                                                                        bool runes, bool spells) {
  auto client = co_await lcu_base_url(cs.league);
  if (!client) co_return std::unexpected(cs_call_error_text(client.error()));
  auto written = co_await write_build(*client, std::move(claimed.build), claimed.champion, std::move(own),
                                      replace_page, runes, spells);
  if (!written) co_return std::unexpected(cs_call_error_text(written.error()));
  co_return std::move(*written);
}

// Ends the import on the panel; an import that wrote anything is shown and kept among the
// member's imports (saved to the file after the locks are let go).
void record_import(ChampSelect& cs, const std::expected<ImportResult, std::string>& outcome) {
  {
    std::lock_guard panel(cs.panel_mutex);
    // Lowered after a failure too, so that the member can try again.
    cs.panel.importing = false;
    if (outcome) {
      const auto& r = *outcome;
      log::info(log::kPanelTarget, "build imported",
                {{"items", r.items}, {"runes", r.runes}, {"spells", r.spells}, {"ask", r.ask.has_value()},
                 {"missed", r.missed.size()}});
      cs.panel.imported = r;
      std::lock_guard lock(cs.imports_mutex);
      // Both records take the result under one hold of imports_mutex, so whoever takes that lock
      // never finds it in just one of them.
      merge_import(cs.imports, r);
      merge_import(cs.merged_since_pass, r);
      // The flag belongs to the whole record, so a new import also resets it for entries left from
      // earlier ones.
      cs.imports.played = false;
    }
  }
  // Outside the block because persist_imports takes imports_mutex itself and would otherwise lock
  // it twice.
  if (outcome)
    persist_imports(cs);
  else
    log::warn(log::kPanelTarget, "build not imported", {{"error", outcome.error()}});
}

}  // namespace

// A refused claim returns without an event, as the panel did not change. Otherwise the first event
// follows the raised flag and the second follows record_import, so the pages can read the finished
// state. `cs` is held by value to keep the state alive across the suspensions.
runtime::Task<std::expected<ImportResult, std::string>> import_build(std::shared_ptr<ChampSelect> cs,
                                                                     shell::Shell& shell,
                                                                     std::optional<std::int64_t> replace_page,
                                                                     bool runes, bool spells) {
  auto claimed = claim_panel_build(*cs);
  if (!claimed) co_return std::unexpected(std::move(claimed.error()));
  emit_champ_select(shell);

  auto outcome = co_await write_to_client(*cs, std::move(*claimed), own_writes_of(*cs), replace_page, runes, spells);
  record_import(*cs, outcome);
  emit_champ_select(shell);
  co_return outcome;
}

}  // namespace tvl::champ_select
