/*
 * Turns a runner into a drill report and reads the site's answer to that report. build_session
 * copies the runner's record and has the runner's functions work out casts, speed and result;
 * session_json then writes that struct out. In the other direction, stored_from_body parses text
 * and hands the value to stored_from_value, and stored_json writes the decoded answer again.
 */
#include "drills/report.hpp"

#include "embed/version.hpp"

namespace tvl::drills {

namespace {
constexpr std::size_t kStoredArrayLength = 5;
}

std::optional<DrillSession> build_session(const Runner& r, std::string client_session_id, std::int64_t ended_at,
                                          std::string tz) {
  if (!r.started) return std::nullopt;
  DrillSession s;
  s.clientSessionId = std::move(client_session_id);
  s.armId = r.drill.armId;
  s.drillId = r.drill.drillId;
  s.params = r.drill.params;
  s.champion = r.champion;
  s.gameMode = r.gameMode;
  s.startedAt = r.startedAtMs;
  s.endedAt = ended_at;
  s.tz = std::move(tz);
  s.appVersion = embed::kAppVersion;
  s.samples = r.samples;
  // The other kinds leave both lists empty, which makes session_json drop their keys.
  if (r.kind.tag == DrillKind::Tag::Combo) {
    s.inputs = r.inputs;
    s.casts = drill_casts(r);
  }
  s.speed = drill_speed(r);
  s.result = drill_result(r);
  return s;
}

json::Json sample_json(const Sample& s) {
  json::Json o{{"w", s.w}, {"g", json_number(s.g)}, {"cs", s.cs}, {"gold", json_number(s.gold)}, {"lvl", s.lvl},
               {"dead", s.dead}};
  // A sample without a resource value has no "res" key at all, unlike gold or game time, which
  // become null when not finite.
  if (s.res) o["res"] = json_number(*s.res);
  return o;
}

json::Json session_json(const DrillSession& s) {
  json::Json o = json::Json::object();
  o["schema"] = s.schema;
  o["clientSessionId"] = s.clientSessionId;
  // A drill without an arm id still gets the key, with null as its value.
  o["armId"] = s.armId ? json::Json(*s.armId) : json::Json(nullptr);
  o["drillId"] = s.drillId;
  o["params"] = s.params;
  o["champion"] = s.champion;
  o["gameMode"] = s.gameMode;
  o["startedAt"] = s.startedAt;
  o["endedAt"] = s.endedAt;
  o["tz"] = s.tz;
  o["appVersion"] = s.appVersion;
  o["speed"] = json_number(s.speed);
  json::Json samples = json::Json::array();
  for (const auto& x : s.samples) samples.push_back(sample_json(x));
  o["samples"] = std::move(samples);
  if (!s.inputs.empty()) {
    json::Json inputs = json::Json::array();
    for (const auto& i : s.inputs) inputs.push_back(input_json(i));
    o["inputs"] = std::move(inputs);
  }
  if (!s.casts.empty()) {
    json::Json casts = json::Json::array();
    for (const auto& c : s.casts) casts.push_back(cast_json(c));
    o["casts"] = std::move(casts);
  }
  o["result"] = s.result;
  return o;
}

std::expected<Stored, json::Error> stored_from_body(std::string_view body) {
  auto j = json::parse(body);
  if (!j) return std::unexpected(j.error());
  return stored_from_value(*j);
}

std::expected<Stored, json::Error> stored_from_value(const json::Json& j) {
  // An array must hold exactly five values, one for each field of Stored. An object skips this
  // test and goes straight to decode.
  if (j.is_array() && j.size() != kStoredArrayLength) return std::unexpected(json::Error{"expected five values"});
  return json::decode<Stored>(j);
}

json::Json stored_json(const Stored& s) {
  // The optional fields are written as null when empty, so the object has the same five keys each
  // time.
  return json::Json{{"sessionId", s.sessionId},
                    {"status", s.status},
                    {"reason", s.reason ? json::Json(*s.reason) : json::Json(nullptr)},
                    {"score", s.score ? json_number(*s.score) : json::Json(nullptr)},
                    {"url", s.url ? json::Json(*s.url) : json::Json(nullptr)}};
}

}  // namespace tvl::drills
