#pragma once
// The drill records (`Armed` with its `Target`), the site's combo catalogue with its files in the
// combos folder, the program's own drill list (the built-in drills, then one per stored combo)
// and the time-zone name of the reports.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace tvl::drills {

namespace fs = std::filesystem;

// --- combo catalogue ---

// The action of a combo step; the numbers are the input and judging's slot indices.
enum class Slot : std::uint8_t { Q = 0, W = 1, E = 2, R = 3, D = 4, F = 5, AA = 6 };
inline constexpr std::size_t kSlotCount = 7;
std::string_view slot_name(Slot s);
std::optional<Slot> slot_from_name(std::string_view name);
// Q, W, E or R: an ability whose cast the game shows.
inline bool is_ability(Slot s) { return static_cast<std::uint8_t>(s) <= 3; }

struct ComboStep {
  Slot k = Slot::Q;
  std::uint32_t maxGapMs = 0;
  bool optional = false;
  bool operator==(const ComboStep&) const = default;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("k", &ComboStep::k), json::field("maxGapMs", &ComboStep::maxGapMs),
                      json::field_or_default("optional", &ComboStep::optional)};
  }
};

struct Combo {
  std::string id;
  std::string champion;
  std::string name;
  std::vector<ComboStep> steps;
  std::optional<std::string> tier;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &Combo::id), json::field("champion", &Combo::champion),
                      json::field("name", &Combo::name), json::field("steps", &Combo::steps),
                      json::field("tier", &Combo::tier)};
  }
};

struct Catalog {
  std::vector<Combo> combos;
  std::optional<std::string> scope;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("combos", &Catalog::combos), json::field("scope", &Catalog::scope)};
  }
};

// The largest catalogue body kept or parsed.
inline constexpr std::size_t kCatalogLimit = 4'194'304;

// A catalogue with at least one combo, or none.
std::optional<Catalog> parse_catalog(std::string_view bytes);
// The stored catalogue; empty on any failure.
Catalog load_catalog(const std::optional<fs::path>& folder);
// The ETag to send, only while catalog.json reads as a catalogue.
std::optional<std::string> stored_etag(const fs::path& folder);
// Keeps a full catalogue body (and then its ETag) in place of the stored one, each flushed to disk
// and moved over the old file; true when the body was replaced.
bool store_catalog(const fs::path& folder, std::string_view body, const std::optional<std::string>& etag);

// The written form of a step.
json::Json step_json(const ComboStep& step);

// --- drills ---

struct Target {
  double value = 0.0;
  std::string unit;
  std::string label;
  bool operator==(const Target&) const = default;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("value", &Target::value), json::field("unit", &Target::unit),
                      json::field("label", &Target::label)};
  }
};

struct Armed {
  std::optional<std::string> armId;
  std::string drillId;
  std::string title;
  std::string rule;
  json::Json params;  // free-form; keys in byte order
  Target target;
  std::optional<std::string> expiresAt;
  bool operator==(const Armed&) const = default;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("armId", &Armed::armId),     json::field("drillId", &Armed::drillId),
                      json::field("title", &Armed::title),     json::field_or_default("rule", &Armed::rule),
                      json::field_or_default("params", &Armed::params), json::field("target", &Armed::target),
                      json::field("expiresAt", &Armed::expiresAt)};
  }
};

// Reads an `Armed` object or array (an array of six or seven values; `armId` not left out).
std::expected<Armed, json::Error> read_armed(const json::Json& j);
// The compact written form, keys in declared order, absent texts as null.
json::OrderedJson armed_json(const Armed& a);

std::vector<Armed> builtin_drills();
Armed combo_drill(const Combo& combo);
// The built-in drills, then the stored combos ordered by tier ("fast", "advanced", the rest).
std::vector<Armed> build_drill_list(const std::optional<fs::path>& folder);

inline constexpr std::string_view kDefaultTz = "America/Sao_Paulo";
// `tz` unchanged when set, valid UTF-8 and not empty; else the default.
std::string tz_name_from(const std::optional<std::string>& tz);
// Over the environment variable TZ.
std::string tz_name();

}  // namespace tvl::drills

namespace tvl::json {
// A slot is its name, or an object whose one key is the name with a null value.
template <>
struct Codec<drills::Slot> {
  static bool read(const Json& j, drills::Slot& out, std::string& err, std::string_view path);
  static OrderedJson write(drills::Slot v) { return std::string(drills::slot_name(v)); }
};
}  // namespace tvl::json
