#pragma once
// The site's grades of one finished match: the value when they are final ("ready"), null while
// they are not (or the site has none, 404), or the `CoachError` text of another refusal.
#include <expected>
#include <memory>
#include <string>

#include "coach/coach.hpp"

namespace tvl::coach {

runtime::Task<std::expected<json::Json, CoachFailure>> fetch_grades(api::Api& api, std::string match_id);
// The command for the post-game panel, on the coach state's site client.
runtime::Task<std::expected<json::Json, CoachFailure>> match_grades(std::shared_ptr<Coach> coach, std::string match_id);

}  // namespace tvl::coach
