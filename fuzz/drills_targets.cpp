// The drills' site answers: the combo catalogue with its combo records, and the armed drill and
// drill list answers, each read, written back and read again.
#include <filesystem>

#include "drills/catalog.hpp"
#include "drills/combo.hpp"
#include "json/record.hpp"
#include "targets.hpp"

namespace tvl::fuzz {

namespace {

namespace fs = std::filesystem;

// Storing and listing must name the same folder, or the list would not see the catalogue just
// stored.
fs::path catalog_folder() { return scratch_folder() / "combos"; }

// Compares the drills themselves, not their text, so a field lost in writing shows up.
void armed_round_trip(const drills::Armed& armed) {
  auto text = json::write_compact(drills::armed_json(armed));
  auto value = json::parse(text);
  check(value.has_value(), "an armed drill is written as no JSON");
  auto again = drills::read_armed(*value);
  check(again && *again == armed, "an armed drill written back does not read the same");
}

// Tries the input twice, independently: first as a whole catalogue, then as an armed drill or
// drill list answer.
void fuzz_drills(std::string_view input) {
  if (auto catalog = drills::parse_catalog(input)) {
    auto text = json::write_compact(json::encode(*catalog));
    auto again = drills::parse_catalog(text);
    // Compares the two written texts, so whatever the first reading dropped or normalised does not
    // count; from then on nothing may change.
    check(again && json::write_compact(json::encode(*again)) == text, "a catalogue written back does not read the same");
    for (const auto& combo : catalog->combos) {
      auto drill = drills::combo_drill(combo);
      armed_round_trip(drill);
      check(drills::combo_steps(drill.params) == combo.steps, "a combo drill does not carry its combo's steps");
    }
    // The raw input is stored, not the rewritten text. The list must hold the built-in drills plus
    // one per combo: two combos give two more entries, even if they are alike.
    if (drills::store_catalog(catalog_folder(), input, std::string("\"etag-1\"")))
      check(drills::build_drill_list(catalog_folder()).size() == drills::builtin_drills().size() + catalog->combos.size(),
            "the drill list lost a stored combo");
  }

  auto value = json::parse(input);
  if (!value) return;
  // Pointers into `value`, which therefore must stay unchanged until the loop below ends. The root
  // itself is tried too, as a bare armed drill.
  std::vector<const json::Json*> records{&*value};
  if (value->is_object()) {
    if (auto it = value->find("armed"); it != value->end()) records.push_back(&*it);
    if (auto it = value->find("catalog"); it != value->end() && it->is_array())
      for (const auto& e : *it) records.push_back(&e);
  }
  for (const auto* r : records) {
    // Most shapes are no armed drill; a refusal is a valid result and just moves on to the next
    // record.
    auto armed = drills::read_armed(*r);
    if (!armed) continue;
    armed_round_trip(*armed);
    (void)drills::combo_steps(armed->params);
  }
}

}  // namespace

// 4294967296 is 2^32, one more than an unsigned 32-bit integer holds.
std::vector<Target> drills_targets() {
  return {{"drills", fuzz_drills,
           {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "\"scope\":\"full\"", "\"combos\":", "\"steps\":",
            "[\"Q\",300]", "{\"k\":{\"R\":null},\"maxGapMs\":900}", "\"AA\"", "\"tier\":\"fast\"", "\"armed\":",
            "\"catalog\":", "\"params\":", "\"target\":", "\"armId\":", "\"expiresAt\":", "4294967296"}}};
}

}  // namespace tvl::fuzz
