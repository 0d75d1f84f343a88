#pragma once
// The documents an import writes into the League client (the item set, the rune page) and
// the decision which rune page it may use, with the record of what one import did.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "champ_select/build.hpp"
#include "champ_select/imports.hpp"
#include "json/json.hpp"

namespace tvl::champ_select {

inline constexpr std::string_view kSetUidPrefix = "tovrel-";

struct PageChoice {
  enum class Kind { Update, Create, Ask, Blocked };
  Kind kind = Kind::Blocked;
  std::int64_t id = 0;  // Update, Ask
  std::string name;     // Ask
  bool operator==(const PageChoice&) const = default;
};

struct ImportResult {
  bool items = false;
  bool runes = false;
  bool spells = false;
  std::vector<std::string> missed;
  std::optional<PageChoice> ask;
  // Kept for the imports store, never sent to the pages.
  std::optional<std::int64_t> created_page;
  std::optional<std::string> set_uid;
  std::optional<SavedPage> replaced_page;
  bool operator==(const ImportResult&) const = default;
};

json::OrderedJson page_choice_json(const PageChoice& choice);
json::OrderedJson import_result_json(const ImportResult& result);

// "tovrel-<champion>".
std::string set_uid_of(std::int64_t champion);

// The member's item-sets document with this program's set for `champion` replaced by the build's.
// A set whose uid is "tovrel-<champion>" is this program's, recorded or not (one left by a run
// whose record was lost is replaced, never doubled); a set the member named like the program stays.
json::Json item_sets_with_build(const json::Json& document, std::int64_t champion, const Build& build);
// One block of the client's item set; none for a block without items.
std::optional<json::Json> item_set_block(const Block& block);
// The document without the recorded sets of this program; none when none of them is in it.
std::optional<json::Json> item_sets_without(const json::Json& document, std::span<const std::string> recorded);
json::Json rune_page_body(const Runes& runes);
// Which page an import may write. A page is this program's only when its id is one of `own`
// (recorded pages it created); a page the member named like the program is still the member's.
PageChoice choose_rune_page(const json::Json& pages, bool can_add, std::span<const std::int64_t> own);
bool page_is_editable(const json::Json& pages, std::int64_t id);

}  // namespace tvl::champ_select
