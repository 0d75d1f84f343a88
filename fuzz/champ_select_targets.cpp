// Champion select's outside documents: the League client's session, champion summary, item sets
// and rune pages, read tolerantly; the site's build and team-composition answers, read strictly
// and written back for the pages.
#include "champ_select/build.hpp"
#include "champ_select/documents.hpp"
#include "champ_select/imports.hpp"
#include "champ_select/session.hpp"
#include "targets.hpp"

namespace tvl::fuzz {

namespace {

using namespace champ_select;

// The same number as in the dictionary's uid "tovrel-103" and its "103.0", so inputs built from
// those can meet the code that looks for this champion.
constexpr std::int64_t kChampion = 103;

// Hands one document to every reader whatever its shape, since each must cope with a document
// meant for another. Results cast to void are not compared; those calls just have to return.
void client_documents(const json::Json& doc) {
  auto summary = session_summary(doc);
  check(summary.me.role.empty() || parse_position(summary.me.role) == summary.me.role, "a role read is no position");
  (void)open_action(doc);
  if (doc.is_array())
    for (const auto& entry : doc)
      if (auto alias = champion_alias(entry)) (void)valid_alias(alias->second);
  const std::vector<std::string> recorded = {set_uid_of(kChampion)};
  (void)item_sets_without(doc, recorded);
  // The first id is also the one looked up as a saved page below, so a single page in the input
  // can reach both paths.
  const std::int64_t own[] = {1001, 1002};
  auto choice = choose_rune_page(doc, true, own);
  if (choice.kind == PageChoice::Kind::Update) (void)page_is_editable(doc, choice.id);
  // The page goes through the text form of the whole import record, so the check covers writing
  // and decoding together.
  if (auto saved = saved_page_from(doc, 1001)) {
    Imports imports;
    imports.pages.push_back(1001);
    imports.restore.push_back(*saved);
    auto again = json::decode_text<Imports>(imports_text(imports));
    check(again && *again == imports, "a saved rune page written back does not read the same");
  }
}

// Going through text, not just the value in memory, also catches a number or string that the
// writer and the parser treat differently.
void site_answers(const json::Json& doc) {
  if (auto build = read_build(doc)) {
    auto value = json::parse(json::write_compact(build_json(*build)));
    check(value.has_value(), "a build is written as no JSON");
    auto again = read_build(*value);
    check(again && *again == *build, "a build written back does not read the same");
    (void)item_sets_with_build(json::Json::object(), kChampion, *build);
    // A build may come without runes, and then there is no page to make.
    if (build->runes) (void)rune_page_body(*build->runes);
  }
  for (const auto& read : reads_of(doc)) {
    auto again = json::parse(json::write_compact(json::encode(read)));
    check(again && read_read(*again) == read, "a team reading written back does not read the same");
  }
}

// Text that is not JSON stops here; both groups read the same parsed document.
void fuzz_champ_select(std::string_view input) {
  auto doc = json::parse(input);
  if (!doc) return;
  client_documents(*doc);
  site_answers(*doc);
}

}  // namespace

// 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and 103.0 is a whole
// number written as a fraction.
std::vector<Target> champ_select_targets() {
  return {{"champ_select", fuzz_champ_select,
           {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "\"localPlayerCellId\":", "\"myTeam\":",
            "\"theirTeam\":", "\"actions\":", "\"cellId\":", "\"championId\":", "\"championPickIntent\":",
            "\"assignedPosition\":\"middle\"", "\"type\":\"pick\"", "\"completed\":false", "\"isInProgress\":true",
            "\"actorCellId\":", "\"alias\":", "\"itemSets\":", "\"uid\":\"tovrel-103\"", "\"selectedPerkIds\":",
            "\"isEditable\":true", "\"blocks\":", "\"items\":", "\"runes\":", "\"spells\":", "\"reads\":",
            "\"side\":\"mine\"", "9223372036854775808", "103.0"}}};
}

}  // namespace tvl::fuzz
