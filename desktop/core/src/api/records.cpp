/*
 * Encodes the refresh state for the pages and converts the game-ended verdict to and from its
 * `state` tag. Both directions of the verdict use one name table, so they cannot drift apart.
 */
#include "api/records.hpp"

namespace tvl::api {

std::string refresh_state_json(const RefreshState& s) { return json::write_compact(json::encode(s)); }

}  // namespace tvl::api

namespace tvl::json {
namespace {
// A new verdict needs a row here: without one, `read` rejects its name and `write` returns an
// object without `state`.
constexpr std::pair<api::GameEnded, std::string_view> kGameEndedNames[] = {
    {api::GameEnded::Stored, "stored"}, {api::GameEnded::Pending, "pending"}, {api::GameEnded::Refused, "refused"}};
}

bool Codec<api::GameEnded>::read(const Json& j, api::GameEnded& out, std::string& err, std::string_view path) {
  if (!j.is_object()) return detail::fail(err, path, "expected object");
  auto it = j.find("state");
  if (it == j.end()) return detail::fail(err, path, "missing member \"state\"");
  if (!it->is_string()) return detail::fail(err, detail::join(path, "state"), "expected string");
  // The reference points into `j`, so the string is compared without a copy.
  const auto& s = it->get_ref<const std::string&>();
  for (const auto& [value, name] : kGameEndedNames)
    if (s == name) {
      out = value;
      return true;
    }
  return detail::fail(err, detail::join(path, "state"), "unknown variant \"" + s + "\"");
}

OrderedJson Codec<api::GameEnded>::write(api::GameEnded v) {
  OrderedJson o = OrderedJson::object();
  for (const auto& [value, name] : kGameEndedNames)
    if (value == v) o["state"] = std::string(name);
  return o;
}

}  // namespace tvl::json
