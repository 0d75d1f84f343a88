#pragma once
// The coach's side of the fake site: a streamed answer to /api/coach/ask (whole, or closed early
// after some bytes), threads, chips, cancel, delete and grades that are "pending" before they are
// "ready"; and an answer stream whose chunks the test cuts anywhere (support/scripted_stream.hpp).
#include <string>
#include <vector>

#include "json/json.hpp"
#include "net/http.hpp"
#include "support/fake_peer.hpp"
#include "support/scripted_stream.hpp"

namespace tvl::test {

// One server-sent record per event: "event: <name>" and "data: <compact JSON>", then a blank line.
inline std::string sse_record(const std::string& event, const json::Json& data) {
  return "event: " + event + "\ndata: " + json::write_compact(data) + "\n\n";
}

// A short answer: start, one delta, the answer, done.
inline std::string sample_answer_stream() {
  return sse_record("start", {{"threadId", "th-1"}, {"turnId", "tu-1"}}) +
         sse_record("delta", {{"part", "lead"}, {"text", "Olá"}}) +
         sse_record("answer", {{"answer", {{"lead", "Olá"}}}}) + sse_record("done", json::Json::object());
}

inline FakePeer::Route site_answer(int status, std::string body = "", net::Headers headers = {}) {
  FakePeer::Route r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// The coach routes with sample answers; `ask_cut` closes the answer stream after that many bytes.
inline void add_coach_routes(FakePeer& site, std::optional<std::size_t> ask_cut = std::nullopt) {
  auto ask = site_answer(200, sample_answer_stream(), {{"content-type", "text/event-stream"}});
  ask.cut_after = ask_cut;
  site.route("POST", "/api/coach/ask", ask);
  site.route("GET", "/api/coach/threads", site_answer(200, R"({"threads":[{"id":"th-1"}]})"));
  site.route("GET", "/api/coach/chips", site_answer(200, R"({"chips":[{"id":"c1","q":"Por que morri?"}],"greet":"Oi"})"));
  site.route("GET", "/api/coach/threads/th-1", site_answer(200, R"({"turns":[]})"));
  site.route("DELETE", "/api/coach/threads/th-1", site_answer(204));
  site.route("POST", "/api/coach/cancel", site_answer(200, R"({"ok":true})"));
}

// Grades "pending" for `pending` fetches, then "ready" with this view.
inline void add_grades_route(FakePeer& site, int pending, const json::Json& view) {
  std::vector<FakePeer::Route> answers(pending, site_answer(200, R"({"state":"pending"})"));
  answers.push_back(site_answer(200, json::write_compact(json::Json{{"state", "ready"}, {"view", view}})));
  site.sequence("GET", "/api/desktop/grades", answers);
}

}  // namespace tvl::test
