/*
 * Builds the clip claim member by member, because which members appear depends on the value, and
 * converts the replay claim's answer between a JSON object tagged by `state` and the variant.
 * Times in the clip claim pass through `seconds`, at the top level as well as in moments and time
 * map runs. The ticket codec's two directions must agree on the tags and on the one member that
 * goes with each.
 */
#include "api/claims.hpp"

#include <cmath>

namespace tvl::api {
namespace {

// JSON has no number for NaN or infinity, so either becomes an explicit null and the member stays
// present.
json::OrderedJson seconds(double s) { return std::isfinite(s) ? json::OrderedJson(s) : json::OrderedJson(nullptr); }

// The record codec writes the whole moment first; `t` is then overwritten, since only `seconds`
// applies the null rule.
json::OrderedJson moment_json(const MomentRec& m) {
  json::OrderedJson o = json::encode(m);
  o["t"] = seconds(m.t);
  return o;
}

json::OrderedJson run_json(const Run& r) {
  return json::OrderedJson{{"fileS", seconds(r.file_s)}, {"gameS", seconds(r.game_s)}, {"durS", seconds(r.dur_s)}};
}

}  // namespace

json::OrderedJson clip_upload_json(const ClipUpload& c) {
  json::OrderedJson o = json::OrderedJson::object();
  o["platformId"] = c.platform_id;
  o["gameId"] = c.game_id;
  o["startS"] = seconds(c.start_s);
  o["endS"] = seconds(c.end_s);
  o["kind"] = c.kind;
  o["sizeBytes"] = c.size_bytes;
  o["sha256"] = c.sha256;
  if (c.request_id) o["requestId"] = *c.request_id;
  if (!c.kinds.empty()) o["kinds"] = c.kinds;
  if (!c.moments.empty()) {
    auto& a = o["moments"] = json::OrderedJson::array();
    // Cuts from the end: of 25 moments, those at index 0 to 19 are sent.
    for (std::size_t i = 0; i < c.moments.size() && i < kClipMomentsMax; ++i) a.push_back(moment_json(c.moments[i]));
  }
  if (!c.moment_ids.empty()) {
    // The minimum also keeps the end iterator inside the list: 250 ids give 200, 3 ids give 3.
    auto n = std::min(c.moment_ids.size(), kClipMomentIdsMax);
    o["momentIds"] = std::vector<std::string>(c.moment_ids.begin(), c.moment_ids.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (c.shown) {
    o["timing"] = kClipTimingVersion;
    o["wantStartS"] = seconds(c.shown->want_start_s);
    o["wantEndS"] = seconds(c.shown->want_end_s);
    o["mediaS"] = seconds(c.shown->media_s);
    if (!c.shown->time_map.empty()) {
      auto& a = o["timeMap"] = json::OrderedJson::array();
      for (const auto& r : c.shown->time_map) a.push_back(run_json(r));
    }
  }
  return o;
}

}  // namespace tvl::api

namespace tvl::json {
namespace {

bool text_member(const Json& j, std::string_view key, std::string& out, std::string& err, std::string_view path) {
  auto it = j.find(key);
  if (it == j.end()) return detail::fail(err, path, "missing member \"" + std::string(key) + "\"");
  return Codec<std::string>::read(*it, out, err, detail::join(path, key));
}

}  // namespace

// `state` is read first because it decides which other member is required. `out` is assigned only
// after that member was read, so a failed read leaves it unchanged.
bool Codec<api::Ticket>::read(const Json& j, api::Ticket& out, std::string& err, std::string_view path) {
  if (!j.is_object()) return detail::fail(err, path, "expected object");
  std::string state;
  if (!text_member(j, "state", state, err, path)) return false;
  std::string value;
  if (state == "upload") {
    if (!text_member(j, "uploadUrl", value, err, path)) return false;
    out = api::TicketUpload{std::move(value)};
  } else if (state == "done") {
    if (!text_member(j, "matchUrl", value, err, path)) return false;
    out = api::TicketDone{std::move(value)};
  } else if (state == "refused") {
    if (!text_member(j, "reason", value, err, path)) return false;
    out = api::TicketRefused{std::move(value)};
  } else {
    return detail::fail(err, detail::join(path, "state"), "unknown variant \"" + state + "\"");
  }
  return true;
}

// The visitor needs an overload for each alternative, so a new ticket type does not compile until
// it is handled here; the chain of tags in `read` gives no such warning.
OrderedJson Codec<api::Ticket>::write(const api::Ticket& v) {
  struct Visitor {
    OrderedJson operator()(const api::TicketUpload& t) const { return {{"state", "upload"}, {"uploadUrl", t.upload_url}}; }
    OrderedJson operator()(const api::TicketDone& t) const { return {{"state", "done"}, {"matchUrl", t.match_url}}; }
    OrderedJson operator()(const api::TicketRefused& t) const { return {{"state", "refused"}, {"reason", t.reason}}; }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace tvl::json
