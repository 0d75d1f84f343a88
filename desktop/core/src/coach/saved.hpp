#pragma once
// The page's own copy of each match's coach thread, one compact JSON file per match in `coach/`,
// the 20 most recently written kept. The backend stores and returns whatever value it is given.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "coach/coach.hpp"

namespace tvl::coach {

inline constexpr std::size_t kMaxSavedThread = 524'288;
inline constexpr std::size_t kSavedThreadsKept = 20;

// JSON null, or "bad match", "thread too large" or the I/O error's kind name.
runtime::Task<std::expected<json::Json, std::string>> coach_save(std::shared_ptr<Coach> coach, std::string match_id,
                                                                 json::Json thread);
// The stored value, or null when the id is refused or the copy is missing, unreadable or not JSON.
runtime::Task<json::Json> coach_saved(std::shared_ptr<Coach> coach, std::string match_id);

}  // namespace tvl::coach
