/*
 * Loads, saves and extends the record of what imports left in the client, and converts its saved
 * pages to and from JSON. load_imports brings the record back at the start; merge_import adds an
 * import's outcome, and write_imports_file puts the record on disk or deletes the file when there
 * is nothing to undo. saved_page_from copies a member's page before it is overwritten, and
 * merge_import keeps that copy in `restore`. merge_import never adds an id to `pages` or `restore`
 * that the other already holds.
 */
#include "champ_select/imports.hpp"

#include <algorithm>
#include <system_error>

#include "champ_select/documents.hpp"
#include "champ_select/session.hpp"
#include "files/atomic.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::champ_select {

namespace fs = std::filesystem;


std::string imports_text(const Imports& imports) { return json::write_compact(json::encode(imports)); }

Imports load_imports(const fs::path& file) {
  auto bytes = files::read_state(file);
  if (!bytes) return {};
  auto record = json::decode_text<Imports>(*bytes);
  if (record) return std::move(*record);
  // Kept for a person to look at: the next save would otherwise erase what it still lists.
  log::warn(log::kPanelTarget, "imports file unreadable, kept aside",
            {{"error", record.error().message}, {"kept", files::keep_aside(file)}});
  return {};
}

void write_imports_file(const Imports& imports, const fs::path& file) {
  // `played` does not count here: a record with only that flag set is empty and its file goes. The
  // error code keeps a failed removal from throwing, and an absent file is no error.
  if (imports.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    return;
  }
  auto saved = files::replace(file, files::tmp_path(file), imports_text(imports));
  if (!saved) log::warn(log::kPanelTarget, "imports file not saved", {{"error", saved.error()}});
}

void save_imports(const Imports& imports, const fs::path& file) {
  std::lock_guard lock(files::save_mutex(file));
  write_imports_file(imports, file);
}

// The checks against `restore` protect the member's original. If page 7 was replaced once and is
// replaced again, the second copy holds the runes of the first import; since 7 is already in
// `restore`, that copy is dropped.
void merge_import(Imports& imports, const ImportResult& result) {
  auto has_page = [&](std::int64_t id) {
    return std::find(imports.pages.begin(), imports.pages.end(), id) != imports.pages.end();
  };
  auto has_restore = [&](std::int64_t id) {
    return std::any_of(imports.restore.begin(), imports.restore.end(), [&](const SavedPage& p) { return p.id == id; });
  };
  if (result.set_uid && std::find(imports.sets.begin(), imports.sets.end(), *result.set_uid) == imports.sets.end())
    imports.sets.push_back(*result.set_uid);
  if (result.created_page && !has_page(*result.created_page) && !has_restore(*result.created_page))
    imports.pages.push_back(*result.created_page);
  if (result.replaced_page && !has_restore(result.replaced_page->id) && !has_page(result.replaced_page->id))
    imports.restore.push_back(*result.replaced_page);
}

// The first page with this id decides. An empty answer makes write_chosen_page refuse to overwrite
// the page.
std::optional<SavedPage> saved_page_from(const json::Json& pages, std::int64_t id) {
  if (!pages.is_array()) return std::nullopt;
  for (const auto& page : pages) {
    if (!page.is_object() || int_at(page, "id") != id) continue;
    auto perks = page.find("selectedPerkIds");
    if (perks == page.end() || !perks->is_array()) return std::nullopt;
    SavedPage saved{id, {text_at(page, "name"), number_at(page, "primaryStyleId"), number_at(page, "subStyleId"), {}}};
    for (const auto& perk : *perks)
      if (auto n = as_integer(perk)) saved.runes.selectedPerkIds.push_back(*n);
    // Entries that are not integers were skipped above, so nine entries with one text among them
    // leave eight and the page counts as not restorable.
    if (saved.runes.selectedPerkIds.size() != 9) return std::nullopt;
    return saved;
  }
  return std::nullopt;
}

}  // namespace tvl::champ_select

namespace tvl::json {

// Accepts both stored forms. The array [12, name, style, style, perks] gives id 12, and the
// remaining four values move up one place to form the array that the Runes codec reads.
bool Codec<champ_select::SavedPage>::read(const Json& j, champ_select::SavedPage& out, std::string& err,
                                          std::string_view path) {
  constexpr std::size_t kValues = 5;  // the id and the four of the runes
  const Json* id = nullptr;
  Json runes;
  if (j.is_array()) {
    if (j.size() > kValues) return detail::fail(err, path, "too many values");
    if (!j.empty()) id = &j[0];
    runes = Json::array();
    for (std::size_t i = 1; i < j.size(); ++i) runes.push_back(j[i]);
  } else if (j.is_object()) {
    if (auto it = j.find("id"); it != j.end()) id = &*it;
  } else {
    return detail::fail(err, path, "expected object");
  }
  // An empty array ends here as well, since `id` is set only when there is a first value.
  if (!id) return detail::fail(err, path, "missing member \"id\"");
  if (!Codec<std::int64_t>::read(*id, out.id, err, detail::join(path, "id"))) return false;
  // An object is passed on whole, `id` included, because the rune members lie beside it rather
  // than in an object of their own.
  return Codec<champ_select::Runes>::read(j.is_array() ? runes : j, out.runes, err, path);
}

OrderedJson Codec<champ_select::SavedPage>::write(const champ_select::SavedPage& v) {
  auto o = OrderedJson::object();
  o["id"] = v.id;
  auto runes = Codec<champ_select::Runes>::write(v.runes);
  // The rune members are lifted to the top level after `id`, giving the flat form that `read`
  // expects.
  for (auto& [key, value] : runes.items()) o[key] = std::move(value);
  return o;
}

}  // namespace tvl::json
