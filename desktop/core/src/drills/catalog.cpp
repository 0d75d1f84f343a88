/*
 * Stores the site's combo catalogue and turns it into the list of drills. `store_catalog` accepts
 * a body only once it parses as a full catalogue, then writes the body and its tag; `load_catalog`
 * reads the body back through the same parser, and `build_drill_list` adds one drill per combo
 * after the built-in ones. A failed read becomes an empty catalogue, so the built-in drills are
 * listed even without a folder. One table of slot names serves the rule texts, the written steps
 * and the JSON reader.
 */
#include "drills/catalog.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "files/atomic.hpp"
#include "files/private_folder.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace tvl::drills {

namespace {

// Indexed by the numeric value of `Slot`, so the order must follow the enum.
constexpr std::array<std::string_view, kSlotCount> kSlotNames = {"Q", "W", "E", "R", "D", "F", "AA"};
constexpr std::string_view kCatalogFile = "catalog.json";
constexpr std::string_view kEtagFile = "catalog.etag";
constexpr std::string_view kCatalogTmp = "catalog.json.tmp";
constexpr std::string_view kEtagTmp = "catalog.etag.tmp";
// The texts in `combo_drill` spell this number out ("10 vezes", "8 de 10 certos") and must be
// changed along with it.
constexpr int kComboReps = 10;
constexpr std::string_view kArrow = " \xE2\x86\x92 ";  // " → "

std::optional<std::string> read_utf8_file(const fs::path& file) {
  auto bytes = files::read_state(file);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}


// A missing tier equals neither name, so it ranks 2 like an unknown one.
int tier_rank(const std::optional<std::string>& tier) {
  if (tier == "fast") return 0;
  if (tier == "advanced") return 1;
  return 2;
}

// Leaves `armId` and `expiresAt` empty. `combo_drill` builds its records through here as well.
Armed builtin(std::string id, std::string title, std::string rule, json::Json params, double value, std::string unit,
              std::string label) {
  Armed a;
  a.drillId = std::move(id);
  a.title = std::move(title);
  a.rule = std::move(rule);
  a.params = std::move(params);
  a.target = Target{value, std::move(unit), std::move(label)};
  return a;
}

}  // namespace

std::string_view slot_name(Slot s) { return kSlotNames[static_cast<std::size_t>(s)]; }

std::optional<Slot> slot_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kSlotNames.size(); ++i)
    if (kSlotNames[i] == name) return static_cast<Slot>(i);
  return std::nullopt;
}

json::Json step_json(const ComboStep& step) {
  return json::Json{{"k", std::string(slot_name(step.k))}, {"maxGapMs", step.maxGapMs}, {"optional", step.optional}};
}

std::optional<Catalog> parse_catalog(std::string_view bytes) {
  auto catalog = json::decode_text<Catalog>(bytes);
  // A catalogue without combos counts as unreadable, so `store_catalog` never puts one over a good
  // copy.
  if (!catalog || catalog->combos.empty()) return std::nullopt;
  return std::move(*catalog);
}

Catalog load_catalog(const std::optional<fs::path>& folder) {
  if (!folder) return {};
  auto text = read_utf8_file(*folder / kCatalogFile);
  if (!text) return {};
  auto catalog = parse_catalog(*text);
  return catalog ? std::move(*catalog) : Catalog{};
}

std::optional<std::string> stored_etag(const fs::path& folder) {
  auto text = read_utf8_file(folder / kEtagFile);
  if (!text) return std::nullopt;
  auto trimmed = text::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  // The tag names the stored body: a body that no longer reads must not earn a "not modified".
  if (load_catalog(folder).combos.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool store_catalog(const fs::path& folder, std::string_view body, const std::optional<std::string>& etag) {
  if (body.size() > kCatalogLimit) return false;
  auto catalog = parse_catalog(body);
  // The body replaces the stored one whole, so a partial catalogue would lose combos; a missing
  // scope is refused as well.
  if (!catalog || catalog->scope != "full") return false;
  if (files::make_private_folders(folder)) return false;
  std::error_code ec;
  // The body is on disk for good (flushed, moved over the old one, the folder flushed) before the
  // tag that names it, so a power cut never leaves a tag beside a body it does not name.
  if (!files::replace(folder / kCatalogFile, folder / kCatalogTmp, body)) return false;
  // Without a new tag the old one is removed, because it names the body that was just replaced.
  if (etag)
    (void)files::replace(folder / kEtagFile, folder / kEtagTmp, *etag);
  else
    fs::remove(folder / kEtagFile, ec);
  return true;
}

std::expected<Armed, json::Error> read_armed(const json::Json& j) {
  // The array form names `armId` even when it is null; the record reader would let it be missing.
  if (j.is_array() && j.size() < 6) return std::unexpected(json::Error{"expected six or seven values"});
  return json::decode<Armed>(j);
}

json::OrderedJson armed_json(const Armed& a) { return json::encode(a); }

// A target in seconds is the time its label shows: 125.0 is 2:05 and 195.0 is 3:15. Change value
// and label together.
std::vector<Armed> builtin_drills() {
  return {
      builtin("last-hit-5", "Last hit até 5:00", "Só last hit, sem trocar dano. Para no 5:00.", {{"minutes", 5}}, 40.0,
              "cs", "40 CS aos 5:00"),
      builtin("last-hit-10", "Farm até 10:00", "Farma a lane inteira até o 10:00.", {{"minutes", 10}}, 83.0, "cs",
              "83 CS aos 10:00"),
      builtin("jungle-clear", "Full clear", "Os 6 camps do seu lado, o mais rápido que der.", json::Json::object(),
              125.0, "s", "full clear em 2:05"),
      builtin("lvl3-race", "Level 3 primeiro", "Wave 1 e 2 inteiras, sem dar B.", json::Json::object(), 195.0, "s",
              "level 3 antes de 3:15"),
  };
}

// Steps Q, W, E give the rule "Q → W → E no boneco, 10 vezes."; the same steps go into the params
// under "steps", where `combo_steps` looks for them.
Armed combo_drill(const Combo& combo) {
  std::string rule;
  json::Json steps = json::Json::array();
  for (std::size_t i = 0; i < combo.steps.size(); ++i) {
    if (i > 0) rule += kArrow;
    rule += slot_name(combo.steps[i].k);
    steps.push_back(step_json(combo.steps[i]));
  }
  rule += " no boneco, 10 vezes.";
  json::Json params{{"champion", combo.champion}, {"comboId", combo.id}, {"name", combo.name},
                    {"reps", kComboReps},         {"steps", std::move(steps)}};
  return builtin("combo", combo.champion + ": " + combo.name, std::move(rule), std::move(params), 8.0, "reps",
                 "8 de 10 certos");
}

std::vector<Armed> build_drill_list(const std::optional<fs::path>& folder) {
  auto list = builtin_drills();
  auto combos = load_catalog(folder).combos;
  // A stable sort keeps the catalogue's own order within a tier.
  std::stable_sort(combos.begin(), combos.end(),
                   [](const Combo& a, const Combo& b) { return tier_rank(a.tier) < tier_rank(b.tier); });
  for (const auto& c : combos) list.push_back(combo_drill(c));
  return list;
}

std::string tz_name_from(const std::optional<std::string>& tz) {
  if (tz && !tz->empty() && text::is_valid_utf8(*tz)) return *tz;
  return std::string(kDefaultTz);
}

std::string tz_name() {
  const char* tz = std::getenv("TZ");
  return tz_name_from(tz ? std::optional<std::string>(tz) : std::nullopt);
}

}  // namespace tvl::drills

namespace tvl::json {

bool Codec<drills::Slot>::read(const Json& j, drills::Slot& out, std::string& err, std::string_view path) {
  const Json* name = &j;
  if (j.is_object()) {
    // {"Q": null} is the accepted object form; a second key or a value other than null fails
    // before the name is looked up.
    if (j.size() != 1 || !j.begin().value().is_null()) return detail::fail(err, path, "expected slot");
    auto slot = drills::slot_from_name(j.begin().key());
    if (!slot) return detail::fail(err, path, "expected slot");
    out = *slot;
    return true;
  }
  if (!name->is_string()) return detail::fail(err, path, "expected slot");
  auto slot = drills::slot_from_name(name->get_ref<const std::string&>());
  if (!slot) return detail::fail(err, path, "unknown slot");
  out = *slot;
  return true;
}

}  // namespace tvl::json
