#include "champ_select/imports.hpp"

#include <algorithm>
#include <system_error>

#include "champ_select/documents.hpp"
#include "champ_select/session.hpp"
#include "files/atomic.hpp"
#include "log/log.hpp"

namespace tvl::champ_select {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kImportsLogTarget = "tvl_desktop::champ_select::panel";
}

std::string imports_text(const Imports& imports) { return json::write_compact(json::encode(imports)); }

Imports load_imports(const fs::path& file) {
  auto bytes = files::read(file);
  if (!bytes) return {};
  auto record = json::decode_text<Imports>(*bytes);
  if (record) return std::move(*record);
  // Kept for a person to look at: the next save would otherwise erase what it still lists.
  log::warn(kImportsLogTarget, "imports file unreadable, kept aside",
            {{"error", record.error().message}, {"kept", files::keep_aside(file)}});
  return {};
}

void write_imports_file(const Imports& imports, const fs::path& file) {
  if (imports.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    return;
  }
  auto saved = files::replace(file, files::tmp_path(file), imports_text(imports));
  if (!saved) log::warn(kImportsLogTarget, "imports file not saved", {{"error", saved.error()}});
}

void save_imports(const Imports& imports, const fs::path& file) {
  std::lock_guard lock(files::save_mutex(file));
  write_imports_file(imports, file);
}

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

std::optional<SavedPage> saved_page_from(const json::Json& pages, std::int64_t id) {
  if (!pages.is_array()) return std::nullopt;
  for (const auto& page : pages) {
    if (!page.is_object() || int_at(page, "id") != id) continue;
    auto perks = page.find("selectedPerkIds");
    if (perks == page.end() || !perks->is_array()) return std::nullopt;
    SavedPage saved{id, text_at(page, "name"), number_at(page, "primaryStyleId"), number_at(page, "subStyleId"), {}};
    for (const auto& perk : *perks)
      if (auto n = as_integer(perk)) saved.selectedPerkIds.push_back(*n);
    if (saved.selectedPerkIds.size() != 9) return std::nullopt;
    return saved;
  }
  return std::nullopt;
}

}  // namespace tvl::champ_select
