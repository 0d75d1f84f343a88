#include "champ_select/build.hpp"

namespace tvl::champ_select {

// Short arrays need no check of their own: every record here has a required member at its end
// (a build's `blocks` before its optional `skills`), so an array that stops early is rejected.
std::expected<Build, json::Error> read_build(const json::Json& value) {
  auto build = json::decode<Build>(value);
  if (build && build->spells && build->spells->size() != 2)
    return std::unexpected(json::Error{"at spells: expected two numbers"});
  return build;
}

std::expected<Read, json::Error> read_read(const json::Json& value) { return json::decode<Read>(value); }

std::vector<Read> reads_of(const json::Json& answer) {
  if (!answer.is_object()) return {};
  auto it = answer.find("reads");
  if (it == answer.end() || !it->is_array()) return {};
  std::vector<Read> out;
  for (const auto& entry : *it) {
    auto r = read_read(entry);
    if (!r) return {};
    out.push_back(std::move(*r));
  }
  return out;
}

json::OrderedJson build_json(const Build& build) { return json::encode(build); }

}  // namespace tvl::champ_select
