/*
 * Asks the site for a match's grades and folds every "nothing to show yet" outcome into null, so
 * callers meet an error only for other refusals.
 */
#include "coach/grades.hpp"

#include "api/api.hpp"

namespace tvl::coach {

runtime::Task<std::expected<json::Json, CoachFailure>> fetch_grades(api::Api& api, std::string match_id) {
  if (!valid_match_id(match_id)) co_return json::Json(nullptr);
  auto r = co_await coach_call("GET", "/api/desktop/grades?match=" + match_id, std::nullopt, api);
  if (!r) {
    // The failure is compact JSON, so the member appears exactly like this; quotes inside a site
    // message are escaped and cannot match.
    if (r.error().find("\"status\":404") != std::string::npos) co_return json::Json(nullptr);
    co_return std::unexpected(std::move(r.error()));
  }
  if (r->is_object() && r->contains("state") && (*r)["state"] == "ready") co_return std::move(*r);
  co_return json::Json(nullptr);
}

runtime::Task<std::expected<json::Json, CoachFailure>> match_grades(std::shared_ptr<Coach> coach, std::string match_id) {
  auto r = co_await fetch_grades(*coach->api, std::move(match_id));
  co_return r;
}

}  // namespace tvl::coach
