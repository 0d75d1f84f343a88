#pragma once
// The coach data around a match: its threads, its suggested questions, one thread with its turns,
// deleting a thread and stopping an answer. Each takes one id from the page, tests it, builds one
// path and passes the site's answer (or the `CoachError` text) back whole.
#include <expected>
#include <memory>
#include <string>

#include "coach/coach.hpp"

namespace tvl::coach {

runtime::Task<std::expected<json::Json, CoachFailure>> coach_threads(std::shared_ptr<Coach> coach, std::string match_id);
runtime::Task<std::expected<json::Json, CoachFailure>> coach_chips(std::shared_ptr<Coach> coach, std::string match_id);
runtime::Task<std::expected<json::Json, CoachFailure>> coach_thread(std::shared_ptr<Coach> coach, std::string thread_id);
runtime::Task<std::expected<json::Json, CoachFailure>> coach_delete(std::shared_ptr<Coach> coach, std::string thread_id);
runtime::Task<std::expected<json::Json, CoachFailure>> coach_cancel(std::shared_ptr<Coach> coach, std::string turn_id);

}  // namespace tvl::coach
