#pragma once
// The assistant's own link to the League client: found through the client search, 127.0.0.1
// only with the pinned root, 8 s a request, and a short list of writes it may send; anything
// else is refused before it leaves the program. The token is only ever the basic-auth password.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "champ_select/session.hpp"
#include "json/json.hpp"
#include "league/lcu_request.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace tvl::league {
class Locator;
}

namespace tvl::champ_select {

inline constexpr std::chrono::milliseconds kCsTimeout{8'000};

struct CsCallError {
  enum class Kind { NotRunning, NotAllowed, Http, Unreachable };
  Kind kind = Kind::Unreachable;
  std::string text;          // NotAllowed: the path or reason; Http: the path; Unreachable: the cause
  std::uint16_t status = 0;  // Http

  static CsCallError not_running() { return {Kind::NotRunning, {}, 0}; }
  static CsCallError not_allowed(std::string what) { return {Kind::NotAllowed, std::move(what), 0}; }
  static CsCallError http(std::string path, std::uint16_t status) { return {Kind::Http, std::move(path), status}; }
  static CsCallError unreachable(std::string cause) { return {Kind::Unreachable, std::move(cause), 0}; }
  bool operator==(const CsCallError&) const = default;
};

std::string cs_call_error_text(const CsCallError& error);

// How the assistant reaches the client: the client search, and the root trusted for it (the
// machine's local peer root; none: the built-in root).
struct LeagueAccess {
  league::Locator* locator = nullptr;
  std::optional<std::string> root_pem;
  std::chrono::milliseconds timeout = kCsTimeout;
};

// "LeagueClientUx.exe" or, failing that, "LeagueClient.exe" runs.
bool client_process_running(const LeagueAccess& access);

// A request's outcome: no value for an answer 404 (a write's too: what it would write or remove
// is not there, so it counts as done), else the answer (JSON null when the body is empty or not
// JSON).
using CsAnswer = std::expected<std::optional<json::Json>, CsCallError>;

class CsClient {
 public:
  static std::expected<CsClient, CsCallError> create(std::string_view base, std::string_view token,
                                                     const std::optional<std::string>& root_pem = std::nullopt,
                                                     std::chrono::milliseconds timeout = kCsTimeout);
  const std::string& base() const { return link_.base; }

  // GET always; any other method only when `cs_write_allowed` admits it.
  runtime::Task<CsAnswer> request(std::string method, std::string path,
                                  std::optional<json::Json> body = std::nullopt) const;

 private:
  explicit CsClient(league::LcuLink link) : link_(std::move(link)) {}
  league::LcuLink link_;
};

// The client of the running League client, or NotRunning when the search finds none; the search
// runs on the blocking pool.
runtime::Task<std::expected<CsClient, CsCallError>> lcu_base_url(LeagueAccess access);

runtime::Task<CsAnswer> lcu_request(const CsClient& client, std::string method, std::string path,
                                    std::optional<json::Json> body = std::nullopt);

// The writes the assistant may send, paths compared byte for byte.
bool cs_write_allowed(std::string_view method, std::string_view path, const std::optional<json::Json>& body);

// The champion-select session: none when the client is not in champion select.
runtime::Task<std::expected<std::optional<SessionSummary>, CsCallError>> read_session(const CsClient& client);

}  // namespace tvl::champ_select
