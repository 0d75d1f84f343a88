#pragma once
// The one way every caller reaches the League client's local REST API: a link on 127.0.0.1 with
// the pinned root, and one request routine that sends GET always and any other method only when
// the caller's own allow-list admits it. Each caller maps the outcome into its own error texts.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "league/loopback.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace tvl::league {

// The most answer bytes taken from the League client (its largest answers, the champion list and
// match history, stay well below); a longer answer is a failed request.
inline constexpr std::uint64_t kMaxLcuAnswer = 32u << 20;

struct LcuLink {
  std::string base;           // "https://127.0.0.1:<port>", checked, no trailing '/'
  std::string authorization;  // "Basic " + base64("riot:" + token); never logged
  std::shared_ptr<net::HttpClient> http;
};

// Checks `base` (127.0.0.1 only), drops its trailing '/' and builds the HTTP client that trusts
// `root_pem` (none: the built-in root) with `timeout` per request.
std::expected<LcuLink, LocalError> lcu_link(std::string_view base, std::string_view token,
                                            std::chrono::milliseconds timeout,
                                            const std::optional<std::string>& root_pem);

// Whether a caller lets a write (any method but GET) through.
using WriteAllowed = bool (*)(std::string_view method, std::string_view path, const std::optional<json::Json>& body);

// What one caller lets through, and whether it asks for JSON by header.
struct LcuPolicy {
  WriteAllowed write_allowed = nullptr;  // none: no write is let through
  bool accept_json = true;
};

struct LcuCallError {
  enum class Kind { NotAllowed, BadUrl, Failed, Status };
  Kind kind = Kind::Failed;
  std::string path;          // NotAllowed, Status: the path as the caller gave it
  std::uint16_t status = 0;  // Status
  LocalError refused;        // BadUrl
  net::Error failure;        // Failed
  std::string url;           // Failed: where it was sent, for callers that keep it out of their texts
};

std::string lcu_call_error_text(const LcuCallError& error);

// One request: refused before anything is sent when the method is not GET and the policy does not
// admit it; none for a 404; the body of a 2xx answer (at most kMaxLcuAnswer bytes); Status for
// any other answer.
runtime::Task<std::expected<std::optional<std::string>, LcuCallError>> lcu_request(
    const LcuLink& link, const LcuPolicy& policy, std::string method, std::string path,
    std::optional<json::Json> body = std::nullopt);

}  // namespace tvl::league
