/*
 * Answers the pages' commands with JSON values, or with short error words such as "offline" that a
 * page can tell apart. The shared state is passed as a `shared_ptr` by value, which keeps it alive
 * while a command waits. `cs_hover` talks to the League client itself, the import and the site's
 * answers are delegated, and `cs_card` and `cs_visible` exchange rectangles with the overlay
 * through cells of that state.
 */
#include "champ_select/commands.hpp"

#include <algorithm>
#include <cmath>

#include "champ_select/answers.hpp"
#include "champ_select/import.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::champ_select {

using json::Json;
using json::OrderedJson;

CommandResult cs_view(std::shared_ptr<ChampSelect> cs) { co_return panel_json(panel_snapshot(*cs)); }

// `shell` is only a reference, so it must outlive the whole import.
CommandResult cs_import(std::shared_ptr<ChampSelect> cs, shell::Shell& shell, std::optional<std::int64_t> replace_page) {
  auto r = co_await import_build(std::move(cs), shell, replace_page, true, true);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return import_result_json(*r);
}

// Works in a fixed order: session, open action, list for that action's kind, then the write. With
// a ban action of id 7 and champion 103 it reads the bannable ids, patches ".../actions/7" with
// championId 103 and returns "ban".
CommandResult cs_hover(std::shared_ptr<ChampSelect> cs, std::int64_t champion) {
  auto client = co_await lcu_base_url(cs->league);
  if (!client) co_return std::unexpected(std::string("offline"));
  // Logged only when the client could be reached at all.
  auto offline = [](const CsCallError& e) {
    if (e.kind != CsCallError::Kind::NotRunning)
      log::warn(log::kPanelTarget, "champion not set from a card", {{"error", cs_call_error_text(e)}});
    return std::unexpected(std::string("offline"));
  };
  auto session = co_await client->request("GET", "/lol-champ-select/v1/session");
  if (!session) co_return offline(session.error());
  // No session gets the same word as a session in which the member has no open action.
  if (!*session || !(*session)->is_object()) co_return std::unexpected(std::string("turn"));
  auto action = open_action(**session);
  if (!action) co_return std::unexpected(std::string("turn"));
  const std::string list_path = action->kind == "ban" ? std::string("/lol-champ-select/v1/bannable-champion-ids")
                                                      : std::string("/lol-champ-select/v1/pickable-champion-ids");
  auto list = co_await client->request("GET", list_path);
  if (!list) co_return offline(list.error());
  // A missing list, or one that is not an array, leaves this false and ends as "unavailable".
  bool listed = false;
  if (*list && (*list)->is_array())
    for (const auto& id : **list)
      if (as_integer(id) == champion) listed = true;
  if (champion <= 0 || !listed) co_return std::unexpected(std::string("unavailable"));
  // g++ 12 cannot keep an initializer list's array inside a co_await: build the body first.
  Json body{{"championId", champion}};
  const std::string action_path = "/lol-champ-select/v1/session/actions/" + std::to_string(action->id);
  // The body must hold `championId` and nothing else, or `cs_write_allowed` refuses the call.
  auto set = co_await client->request("PATCH", action_path, std::move(body));
  if (!set) co_return offline(set.error());
  log::info(log::kPanelTarget, "champion set from a card", {{"kind", action->kind}});
  co_return OrderedJson(action->kind);
}

namespace {
CommandResult answer_command(std::shared_ptr<ChampSelect> cs, std::string kind, std::string key, std::int64_t champion) {
  auto r = co_await panel_answers(std::move(cs), std::move(kind), std::move(key), champion);
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (!*r) co_return OrderedJson(nullptr);
  // `Json` and `OrderedJson` are separate types, so the value crosses over as text.
  co_return OrderedJson::parse(json::write_compact(**r));
}

bool unit_fraction(const Json& v) {
  // The type test comes first because `get<double>` throws on a value that is not a number.
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && d >= 0 && d <= 1;
}

// JSON has no NaN or infinity, so such a coordinate goes out as null.
OrderedJson finite_or_null(double d) { return std::isfinite(d) ? OrderedJson(d) : OrderedJson(nullptr); }
}  // namespace

CommandResult cs_counters(std::shared_ptr<ChampSelect> cs, std::int64_t champion) {
  return answer_command(std::move(cs), "counters", "c", champion);
}

CommandResult cs_best(std::shared_ptr<ChampSelect> cs, std::int64_t champion) {
  return answer_command(std::move(cs), "best", "foe", champion);
}

CommandResult cs_card(std::shared_ptr<ChampSelect> cs, Json rect) {
  // Anything but four fractions, null included, leaves this card not shown.
  Card card;
  if (rect.is_array() && rect.size() == 4 && std::all_of(rect.begin(), rect.end(), unit_fraction))
    card = {true, rect[0].get<double>(), rect[1].get<double>(), rect[2].get<double>(), rect[3].get<double>()};
  // Hiding clears only `shown` and keeps the last rectangle, so a reader must check `shown` before
  // using the numbers.
  cs->card.with([&](Card& c) {
    c.shown = card.shown;
    if (card.shown) c = card;
  });
  co_return OrderedJson(nullptr);
}

// Gives two corners, not a corner and a size as `cs_card` takes: a fully visible client is [0, 0,
// 1, 1].
CommandResult cs_visible(std::shared_ptr<ChampSelect> cs) {
  const Visible v = cs->visible.get();
  co_return OrderedJson::array({finite_or_null(v.x0), finite_or_null(v.y0), finite_or_null(v.x1), finite_or_null(v.y1)});
}

}  // namespace tvl::champ_select
