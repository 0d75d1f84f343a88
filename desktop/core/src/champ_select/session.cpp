/*
 * Reduces a champion-select document to a flat summary that can be compared by value. Small typed
 * readers sit at the bottom and turn a missing or mistyped key into a default, so the code above
 * them needs few checks of its own. The summary is put together from the local player's cell
 * number, which picks out their team entry and their actions, while the other team is read entry
 * by entry. Nothing here keeps state between calls.
 */
#include "champ_select/session.hpp"

#include <limits>

#include "text/ascii.hpp"

namespace tvl::champ_select {

using json::Json;

std::optional<std::int64_t> as_integer(const Json& value) {
  // The library reports unsigned numbers as integers too, so they are excluded here and go through
  // the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

namespace {
// Points into the given document, so the result is valid only while that document lives unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::int64_t> int_at(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v ? as_integer(*v) : std::nullopt;
}

// An absent number and a real 0 look the same here, which is why callers test for 1 or more.
std::int64_t number_at(const Json& object, std::string_view key) { return int_at(object, key).value_or(0); }

bool flag_at(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::string text_at(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Takes long and short names in any letter case: "mid" and "Middle" both give "MIDDLE".
std::string parse_position(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  if (lower == "top") return "TOP";
  if (lower == "jungle") return "JUNGLE";
  if (lower == "middle" || lower == "mid") return "MIDDLE";
  if (lower == "bottom" || lower == "bot") return "BOTTOM";
  if (lower == "utility" || lower == "support") return "UTILITY";
  return {};
}

bool valid_alias(std::string_view alias) {
  if (alias.empty() || alias.size() > 32) return false;
  // Spelled-out ranges keep the answer independent of the locale, and bytes outside ASCII fail.
  for (char c : alias)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::optional<std::pair<std::int64_t, std::string>> champion_alias(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto id = int_at(entry, "id");
  const Json* alias = member(entry, "alias");
  if (!id || !alias || !alias->is_string()) return std::nullopt;
  auto text = alias->get<std::string>();
  // Only an empty alias is refused here; the stricter valid_alias check is not applied.
  if (*id < 1 || text.empty()) return std::nullopt;
  return std::pair{*id, std::move(text)};
}

namespace {

// Every action of every turn, in order; turns that are not arrays are skipped.
template <class F>
void each_action(const Json& session, F f) {
  const Json* actions = member(session, "actions");
  if (!actions || !actions->is_array()) return;
  for (const auto& turn : *actions) {
    if (!turn.is_array()) continue;
    for (const auto& action : turn) f(action);
  }
}

bool open_action_match(const Json& action, std::int64_t cell) {
  if (!action.is_object()) return false;
  // A missing actor cell compares unequal, so such an action belongs to nobody.
  if (int_at(action, "actorCellId") != cell) return false;
  if (!flag_at(action, "isInProgress") || flag_at(action, "completed")) return false;
  auto type = text_at(action, "type");
  if (type != "pick" && type != "ban") return false;
  // Requiring the id here is what lets open_action dereference it without another check.
  return int_at(action, "id").has_value();
}

}  // namespace

std::optional<OpenAction> open_action(const Json& session) {
  auto cell = int_at(session, "localPlayerCellId");
  // Without a cell number there is no open action; the -1 that session_summary substitutes is not
  // used here.
  if (!cell) return std::nullopt;
  const Json* actions = member(session, "actions");
  if (!actions || !actions->is_array()) return std::nullopt;
  std::optional<OpenAction> found;
  each_action(session, [&](const Json& action) {
    // each_action cannot stop early, so `!found` is what keeps the first match in turn order.
    if (!found && open_action_match(action, *cell)) found = OpenAction{text_at(action, "type"), *int_at(action, "id")};
  });
  return found;
}

namespace {

// The member's own entry of their team: the first one on the member's cell.
const Json* own_entry(const Json* my_team, std::int64_t cell) {
  if (!my_team || !my_team->is_array()) return nullptr;
  for (const auto& entry : *my_team)
    if (entry.is_object() && int_at(entry, "cellId") == cell) return &entry;
  return nullptr;
}

// The champions the member's team shows: each one picked, and the member's own intent while
// the member has picked none.
std::vector<std::int64_t> team_champions(const Json* my_team, std::int64_t cell) {
  std::vector<std::int64_t> mine;
  if (!my_team || !my_team->is_array()) return mine;
  for (const auto& entry : *my_team) {
    if (!entry.is_object()) continue;
    // A teammate with championId 0 adds nothing, even with an intent. On the member's own cell,
    // championId 0 with intent 64 adds 64.
    if (auto id = number_at(entry, "championId"); id >= 1)
      mine.push_back(id);
    else if (int_at(entry, "cellId") == cell)
      if (auto intent = number_at(entry, "championPickIntent"); intent >= 1) mine.push_back(intent);
  }
  return mine;
}

// Two flags, because having no pick action at all and having one that is not finished lead
// local_cell to different answers.
struct PickProgress {
  bool any_pick = false;        // the member has a pick action at all
  bool completed_pick = false;  // one of them is done, with a champion
};

// The member's pick actions: ban actions never count.
PickProgress pick_progress(const Json& session, std::int64_t cell) {
  PickProgress p;
  each_action(session, [&](const Json& action) {
    if (!action.is_object() || int_at(action, "actorCellId") != cell || text_at(action, "type") != "pick") return;
    p.any_pick = true;
    // A completed pick with no champion doesn't count as done, though it still shows that a pick
    // action exists.
    if (flag_at(action, "completed") && number_at(action, "championId") >= 1) p.completed_pick = true;
  });
  return p;
}

// The member's cell: the champion shown (picked, or else the intent), whether it is locked in,
// the role and the spells.
LocalCell local_cell(const Json& entry, PickProgress picks) {
  LocalCell me;
  const std::int64_t chosen = number_at(entry, "championId");
  if (chosen >= 1) {
    me.champion = chosen;
    // With no pick action to wait for, a champion that is set counts as locked. With pick actions,
    // one must be completed: champion 103 and an unfinished pick shows 103 unlocked.
    me.locked = !picks.any_pick || picks.completed_pick;
  } else {
    me.champion = number_at(entry, "championPickIntent");
    // Covers a completed pick whose team entry still has no championId: the intent is shown and
    // counts as locked.
    me.locked = me.champion >= 1 && picks.completed_pick;
  }
  me.role = parse_position(text_at(entry, "assignedPosition"));
  me.spell1 = number_at(entry, "spell1Id");
  me.spell2 = number_at(entry, "spell2Id");
  return me;
}

// The other team: the champions picked, and per cell the champion shown (0 for none) and its role.
void read_their_team(const Json& session, SessionSummary& s) {
  const Json* their_team = member(session, "theirTeam");
  if (!their_team || !their_team->is_array()) return;
  // Entries are not checked for being objects. The readers then give 0 and an empty role, so
  // `enemies` and `enemyRoles` stay the same length and share an index.
  for (const auto& entry : *their_team) {
    const std::int64_t id = number_at(entry, "championId");
    if (id >= 1) s.theirs.push_back(id);
    const std::int64_t intent = number_at(entry, "championPickIntent");
    // `theirs` skips cells without a pick while this list keeps them. One cell with champion 86
    // and another with only intent 99 give theirs {86} and enemies {86, 99}.
    s.enemies.push_back(id >= 1 ? id : intent >= 1 ? intent : 0);
    s.enemyRoles.push_back(parse_position(text_at(entry, "assignedPosition")));
  }
}

}  // namespace

SessionSummary session_summary(const Json& session) {
  SessionSummary s;
  // -1 stands in for a missing cell number; entries that lack a cellId still don't match it.
  const std::int64_t cell = int_at(session, "localPlayerCellId").value_or(-1);
  const Json* my_team = member(session, "myTeam");
  s.mine = team_champions(my_team, cell);
  // When no entry is on the member's cell, `me` keeps its defaults: no champion, no role, not
  // locked.
  if (const Json* entry = own_entry(my_team, cell)) s.me = local_cell(*entry, pick_progress(session, cell));
  read_their_team(session, s);
  s.open = open_action(session);
  s.custom = flag_at(session, "isCustomGame");
  return s;
}

}  // namespace tvl::champ_select
