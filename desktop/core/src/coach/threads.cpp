/*
 * Turns each coach request into a method, a path and the result of an id test, and hands them to
 * one shared coroutine, which either answers with the prepared refusal or awaits `coach_call`. The
 * public functions are not coroutines themselves: they test the id and build the path at the call,
 * then return the coroutine's task. The id is joined to the path as it stands, so a new call here
 * must pass its test result along too.
 */
#include "coach/threads.hpp"

namespace tvl::coach {

namespace {

// One call of the family: a refused id answers `refusal` without a request.
runtime::Task<std::expected<json::Json, CoachFailure>> thread_family_call(std::shared_ptr<Coach> coach, bool id_ok,
                                                                          CoachFailure refusal, std::string method,
                                                                          std::string path,
                                                                          std::optional<json::Json> body = {}) {
  // The path already holds the refused id at this point, but it is dropped here unsent.
  if (!id_ok) co_return std::unexpected(std::move(refusal));
  // The coroutine holds `coach` by value, so the coach is not destroyed during the wait.
  auto r = co_await coach_call(std::move(method), std::move(path), std::move(body), *coach->api);
  co_return r;
}

CoachFailure not_found_early() { return coach_refused_early("not_found", 404); }

}  // namespace

runtime::Task<std::expected<json::Json, CoachFailure>> coach_threads(std::shared_ptr<Coach> coach, std::string match_id) {
  bool ok = valid_match_id(match_id);
  return thread_family_call(std::move(coach), ok, not_found_early(), "GET", "/api/coach/threads?match=" + match_id);
}

runtime::Task<std::expected<json::Json, CoachFailure>> coach_chips(std::shared_ptr<Coach> coach, std::string match_id) {
  bool ok = valid_match_id(match_id);
  return thread_family_call(std::move(coach), ok, not_found_early(), "GET", "/api/coach/chips?match=" + match_id);
}

runtime::Task<std::expected<json::Json, CoachFailure>> coach_thread(std::shared_ptr<Coach> coach, std::string thread_id) {
  bool ok = valid_coach_id(thread_id);
  return thread_family_call(std::move(coach), ok, not_found_early(), "GET", "/api/coach/threads/" + thread_id);
}

runtime::Task<std::expected<json::Json, CoachFailure>> coach_delete(std::shared_ptr<Coach> coach, std::string thread_id) {
  bool ok = valid_coach_id(thread_id);
  return thread_family_call(std::move(coach), ok, not_found_early(), "DELETE", "/api/coach/threads/" + thread_id);
}

// The id travels in the body, not in the path, and a bad one is refused as 400 where the other
// calls answer 404.
runtime::Task<std::expected<json::Json, CoachFailure>> coach_cancel(std::shared_ptr<Coach> coach, std::string turn_id) {
  bool ok = valid_coach_id(turn_id);
  json::Json body{{"turnId", turn_id}};
  return thread_family_call(std::move(coach), ok, coach_refused_early("bad_request", 400), "POST", "/api/coach/cancel",
                            std::move(body));
}

}  // namespace tvl::coach
