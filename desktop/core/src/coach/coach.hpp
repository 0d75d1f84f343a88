#pragma once
// The coach's shared pieces: the state the coach commands receive, the id tests that guard
// every path built from page input, the site call with its fixed 20 s limit, and `CoachError`,
// the JSON failure text of every coach command and of the grades fetch.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "json/json.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace tvl::api {
class Api;
}

namespace tvl::coach {

inline constexpr std::chrono::milliseconds kCallTimeout{20'000};
// A coach answer read whole larger than this counts as unreadable (offline).
inline constexpr std::size_t kMaxCallBody = 8u << 20;

// Built once by setup and registered with the shell; read-only afterwards.
struct Coach {
  std::filesystem::path saved_dir;  // `coach` in the data folder; created by the first save
  std::shared_ptr<api::Api> api;
};

std::shared_ptr<Coach> new_coach(std::shared_ptr<api::Api> api, const std::filesystem::path& data_dir);

// A platform code (2 to 5 capitals or digits), "_" and 1 to 20 digits: EUW1_1234567890.
bool valid_match_id(std::string_view id);
// 1 to 64 ASCII letters, digits and "-".
bool valid_coach_id(std::string_view id);

// A `CoachError` text of a failure: the JSON object with its members in name order.
using CoachFailure = std::string;

// The refusal of an answer with an error status.
CoachFailure coach_error(int status, std::string_view body, std::optional<std::string_view> retry_after);
// No answer: "signed_out" 401 when nobody is signed in, else "offline" 0.
CoachFailure coach_send_error(const api::ApiError& e);
// A request refused before it was sent.
CoachFailure coach_refused_early(std::string_view code, int status);

// The "retry-after" header when it is visible ASCII and tabs, else none.
std::optional<std::string> retry_after_header(const net::ResponseStream& answer);

// One site call through `send_raw` with a 20 s limit: the parsed 2xx body (null when empty or not
// JSON), or the `CoachError` text. Logs "coach call refused" for an error status.
runtime::Task<std::expected<json::Json, CoachFailure>> coach_call(std::string method, std::string path,
                                                                  std::optional<json::Json> body, api::Api& api);

}  // namespace tvl::coach
