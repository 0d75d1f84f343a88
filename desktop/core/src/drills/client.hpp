#pragma once
// The drills' own handle on the League client's local API: found through the lockfile, basic
// authentication, and only the writes the practice launcher needs.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "json/json.hpp"
#include "league/lcu_request.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace tvl::drills {

inline constexpr std::chrono::milliseconds kDrillsClientTimeout{10'000};
inline constexpr std::int64_t kPracticeQueue = 3140;

struct DrillsClientError {
  enum class Kind { NotRunning, NotAllowed, HttpStatus, Unreachable };
  Kind kind = Kind::NotRunning;
  std::string text;          // NotAllowed, Unreachable
  std::uint16_t status = 0;  // HttpStatus
};
std::string drills_client_error_text(const DrillsClientError& e);

// The link on the lockfile's port, authorised by its password.
using DrillsClient = league::LcuLink;

// Where the client is and which root its certificate chains to.
struct ClientPlace {
  std::function<std::string()> lockfile_path;
  std::optional<std::string> root_pem;  // none: the game publisher's root
};

// The client of the lockfile at the place, read on the blocking pool as the client search reads
// it (a small regular file of this user or root, never waited on).
runtime::Task<std::expected<DrillsClient, DrillsClientError>> drills_client(ClientPlace place);
bool drills_write_allowed(std::string_view method, std::string_view path, const std::optional<json::Json>& body);
// One request; none for a 404, null for a 2xx body that is empty or not JSON.
runtime::Task<std::expected<std::optional<json::Json>, DrillsClientError>> drills_lcu_request(
    const DrillsClient& client, std::string method, std::string path, std::optional<json::Json> body = std::nullopt);

// The owned champions of an owned-champions answer (none: a 404), sorted by alias bytes.
std::vector<std::pair<std::int64_t, std::string>> owned_from(const std::optional<json::Json>& answer);

}  // namespace tvl::drills
