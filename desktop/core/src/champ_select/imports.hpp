#pragma once
// What the assistant wrote into the League client and must take out again after the game,
// kept in "imports.json" across restarts: the item sets it added, the rune pages it created and
// the member's pages it overwrote, as they were.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "champ_select/build.hpp"
#include "json/record.hpp"

namespace tvl::champ_select {

// Stored flat, as the client's page: {"id", "name", "primaryStyleId", "subStyleId",
// "selectedPerkIds"}, or those five values as an array.
struct SavedPage {
  std::int64_t id = 0;
  Runes runes;
  bool operator==(const SavedPage&) const = default;
};

struct Imports {
  std::vector<std::string> sets;
  std::vector<std::int64_t> pages;
  std::vector<SavedPage> restore;
  bool played = false;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field_or_default("sets", &Imports::sets), json::field_or_default("pages", &Imports::pages),
                      json::field_or_default("restore", &Imports::restore),
                      json::field_or_default("played", &Imports::played)};
  }
  bool empty() const { return sets.empty() && pages.empty() && restore.empty(); }
  bool operator==(const Imports&) const = default;
};

struct ImportResult;

// The file's text: compact, keys in member order, no final line break.
std::string imports_text(const Imports& imports);
// The record of the file; an absent file gives the empty record. An unreadable file is renamed
// to "<name>.bad" with a warning (a later save would otherwise erase what it held) and gives
// the empty record.
Imports load_imports(const std::filesystem::path& file);
// Replaces the file through a temporary file and a rename, or deletes it when the three lists
// are empty. A failure is logged and otherwise ignored: the record in memory keeps it.
void save_imports(const Imports& imports, const std::filesystem::path& file);
// `save_imports` for a caller that already holds the file's save mutex.
void write_imports_file(const Imports& imports, const std::filesystem::path& file);
// Adds what one import wrote, each uid, page id and saved page once; the first saved copy of a
// page wins and a page of this program is never saved as the member's.
void merge_import(Imports& imports, const ImportResult& result);
// The member's page `id` of the client's page list as it stands, when its nine runes can be kept.
std::optional<SavedPage> saved_page_from(const json::Json& pages, std::int64_t id);

}  // namespace tvl::champ_select

namespace tvl::json {

template <>
struct Codec<champ_select::SavedPage> {
  static bool read(const Json& j, champ_select::SavedPage& out, std::string& err, std::string_view path);
  static OrderedJson write(const champ_select::SavedPage& v);
};

}  // namespace tvl::json
