/*
 * Builds and edits the JSON behind an import: item-set documents, rune page bodies and the result
 * shown to the pages. Nothing here calls the client; the functions take parsed values, leave them
 * unchanged and return new ones. An item set is recognised by its uid, made from a fixed prefix
 * and the champion's id, which lets a later import replace it and `item_sets_without` remove it
 * while the other sets stay.
 */
#include "champ_select/documents.hpp"

#include <algorithm>

#include "champ_select/session.hpp"

namespace tvl::champ_select {

using json::Json;
using json::OrderedJson;

namespace {

const char* choice_kind(PageChoice::Kind kind) {
  switch (kind) {
    case PageChoice::Kind::Update: return "update";
    case PageChoice::Kind::Create: return "create";
    case PageChoice::Kind::Ask: return "ask";
    case PageChoice::Kind::Blocked: break;
  }
  return "blocked";
}

// Both tests must hold: a prefixed uid that was never recorded stays, and so does a recorded one
// without the prefix.
bool recorded_uid(const Json& set, std::span<const std::string> recorded) {
  if (!set.is_object()) return false;
  auto uid = text_at(set, "uid");
  return uid.starts_with(kSetUidPrefix) && std::find(recorded.begin(), recorded.end(), uid) != recorded.end();
}

}  // namespace

// `id` and `name` are written only for the kinds that use them, so a create choice is just
// {"kind": "create"}.
OrderedJson page_choice_json(const PageChoice& choice) {
  OrderedJson o = OrderedJson::object();
  o["kind"] = choice_kind(choice.kind);
  if (choice.kind == PageChoice::Kind::Update || choice.kind == PageChoice::Kind::Ask) o["id"] = choice.id;
  if (choice.kind == PageChoice::Kind::Ask) o["name"] = choice.name;
  return o;
}

OrderedJson import_result_json(const ImportResult& r) {
  OrderedJson o = OrderedJson::object();
  o["items"] = r.items;
  o["runes"] = r.runes;
  o["spells"] = r.spells;
  // The key is present even without a question, as null.
  o["ask"] = r.ask ? page_choice_json(*r.ask) : OrderedJson(nullptr);
  o["missed"] = r.missed;
  return o;
}

// The same champion gives the same uid each time; `item_sets_with_build` relies on this to find
// the set of an earlier import.
std::string set_uid_of(std::int64_t champion) { return std::string(kSetUidPrefix) + std::to_string(champion); }

std::optional<Json> item_set_block(const Block& block) {
  if (block.items.empty()) return std::nullopt;
  // Ids are written as strings while counts stay numbers. A count below 2 becomes 1, so 0 gives 1
  // and 3 stays 3.
  Json items = Json::array();
  for (const auto& item : block.items)
    items.push_back(Json{{"id", std::to_string(item.id)}, {"count", item.count < 2 ? 1 : item.count}});
  return Json{{"type", block.title}, {"hideIfSummonerSpell", ""}, {"showIfSummonerSpell", ""}, {"items", items}};
}

Json item_sets_with_build(const Json& document, std::int64_t champion, const Build& build) {
  // Starting from a copy keeps the document's other members; a value that is not an object is
  // replaced by an empty one.
  Json out = document.is_object() ? document : Json::object();
  Json sets = Json::array();
  const std::string uid = set_uid_of(champion);
  // Drops every set with this champion's uid and keeps the rest in order, so importing twice
  // leaves one set, placed last.
  if (document.is_object())
    if (auto it = document.find("itemSets"); it != document.end() && it->is_array())
      for (const auto& set : *it)
        if (!(set.is_object() && text_at(set, "uid") == uid)) sets.push_back(set);
  Json blocks = Json::array();
  for (const auto& block : build.blocks)
    if (auto b = item_set_block(block)) blocks.push_back(std::move(*b));
  sets.push_back(Json{{"associatedChampions", Json::array({champion})},
                      {"associatedMaps", Json::array({11, 12})},
                      {"blocks", std::move(blocks)},
                      {"map", "any"},
                      {"mode", "any"},
                      {"preferredItemSlots", Json::array()},
                      {"sortrank", 0},
                      {"startedFrom", "blank"},
                      {"title", build.title},
                      {"type", "custom"},
                      {"uid", uid}});
  out["itemSets"] = std::move(sets);
  return out;
}

// No value means there is nothing to write back: the document has no set list, or none of its sets
// is a recorded one.
std::optional<Json> item_sets_without(const Json& document, std::span<const std::string> recorded) {
  if (!document.is_object()) return std::nullopt;
  auto it = document.find("itemSets");
  if (it == document.end() || !it->is_array()) return std::nullopt;
  Json kept = Json::array();
  bool dropped = false;
  for (const auto& set : *it) {
    if (recorded_uid(set, recorded))
      dropped = true;
    else
      kept.push_back(set);
  }
  if (!dropped) return std::nullopt;
  Json out = document;
  out["itemSets"] = std::move(kept);
  return out;
}

// The body has no id, since an update names its page in the request path.
Json rune_page_body(const Runes& runes) {
  return Json{{"name", runes.name},
              {"primaryStyleId", runes.primaryStyleId},
              {"subStyleId", runes.subStyleId},
              {"selectedPerkIds", runes.selectedPerkIds},
              {"current", true}};
}

// Prefers updating a page of our own, then creating one, and asks only when neither is possible.
// With editable pages 5 and 9, 9 being current, and no room to add, it updates 5 if `own` holds 5
// and asks about 9 if `own` is empty.
PageChoice choose_rune_page(const Json& pages, bool can_add, std::span<const std::int64_t> own) {
  // Points into `pages`, which must stay unchanged meanwhile. Only pages with an id of at least 1
  // get in, so the later `int_at` calls can be dereferenced.
  std::vector<const Json*> editable;
  if (pages.is_array())
    for (const auto& page : pages)
      if (page.is_object() && flag_at(page, "isEditable") && int_at(page, "id").value_or(0) >= 1)
        editable.push_back(&page);
  // The order of `pages` decides, not that of `own`, when several of our pages exist.
  for (const Json* page : editable) {
    auto id = *int_at(*page, "id");
    if (std::find(own.begin(), own.end(), id) != own.end()) return {PageChoice::Kind::Update, id, {}};
  }
  if (can_add) return {PageChoice::Kind::Create, 0, {}};
  if (editable.empty()) return {};
  // The first editable page stands in when the current page is not an editable one.
  const Json* pick = editable.front();
  for (const Json* page : editable)
    if (flag_at(*page, "current")) {
      pick = page;
      break;
    }
  return {PageChoice::Kind::Ask, *int_at(*pick, "id"), text_at(*pick, "name")};
}

// An id that is not in the list gives false, just like a page that is there but cannot be edited.
bool page_is_editable(const Json& pages, std::int64_t id) {
  if (!pages.is_array()) return false;
  for (const auto& page : pages)
    if (int_at(page, "id") == id && flag_at(page, "isEditable")) return true;
  return false;
}

}  // namespace tvl::champ_select
