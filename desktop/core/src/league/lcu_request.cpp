/*
 * Builds links to the local League client and performs single HTTP calls over them. lcu_link
 * checks the address and prepares the credentials and HTTP client once; lcu_request then applies
 * the caller's policy, sends, and sorts the answer into body, no value or error.
 */
#include "league/lcu_request.hpp"

#include "league/local.hpp"

namespace tvl::league {

std::expected<LcuLink, LocalError> lcu_link(std::string_view base, std::string_view token,
                                            std::chrono::milliseconds timeout,
                                            const std::optional<std::string>& root_pem) {
  auto checked = require_loopback(base);
  if (!checked) return std::unexpected(checked.error());
  auto http = local_http(timeout, root_pem);
  if (!http) return std::unexpected(http.error());
  std::string trimmed = std::move(*checked);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  return LcuLink{std::move(trimmed), client_authorization(token), std::move(*http)};
}

std::string lcu_call_error_text(const LcuCallError& e) {
  switch (e.kind) {
    case LcuCallError::Kind::NotAllowed: return "call not allowed: " + e.path;
    case LcuCallError::Kind::BadUrl: return local_error_text(e.refused);
    case LcuCallError::Kind::Status: return "HTTP " + std::to_string(e.status) + " for " + e.path;
    case LcuCallError::Kind::Failed: break;
  }
  return e.failure.text();
}

namespace {

// Sets the kind alone; the caller fills in the fields that belong to it.
LcuCallError call_error(LcuCallError::Kind kind) {
  LcuCallError e;
  e.kind = kind;
  return e;
}

}  // namespace

runtime::Task<std::expected<std::optional<std::string>, LcuCallError>> lcu_request(
    const LcuLink& link, const LcuPolicy& policy, std::string method, std::string path,
    std::optional<json::Json> body) {
  using K = LcuCallError::Kind;
  // A policy without a function refuses every write. The comparison is exact, so "get" counts as a
  // write.
  if (method != "GET" && !(policy.write_allowed && policy.write_allowed(method, path, body))) {
    auto e = call_error(K::NotAllowed);
    e.path = std::move(path);
    co_return std::unexpected(std::move(e));
  }
  auto url = loopback_url(link.base, path);
  if (!url) {
    auto e = call_error(K::BadUrl);
    e.refused = url.error();
    co_return std::unexpected(std::move(e));
  }

  net::Request req;
  req.method = std::move(method);
  // Copied, not moved, because a failed send reports the address below.
  req.url = *url;
  req.headers = {{"authorization", link.authorization}};
  if (policy.accept_json) req.headers.push_back({"accept", "application/json"});
  if (body) {
    req.body = json::write_compact(*body);
    req.headers.push_back({"content-type", "application/json"});
  }
  req.max_body = kMaxLcuAnswer;
  // This copy keeps the HTTP client alive while the coroutine is suspended; link and policy are
  // not read after it.
  auto http = link.http;
  auto answer = co_await http->send(std::move(req));
  if (!answer) {
    auto e = call_error(K::Failed);
    e.failure = answer.error();
    e.url = *url;
    co_return std::unexpected(std::move(e));
  }
  // Must come before the range test, which would turn a 404 into a Status error.
  if (answer->status == 404) co_return std::optional<std::string>{};
  if (answer->status < 200 || answer->status > 299) {
    auto e = call_error(K::Status);
    e.path = std::move(path);
    e.status = static_cast<std::uint16_t>(answer->status);
    co_return std::unexpected(std::move(e));
  }
  co_return std::optional<std::string>{std::move(answer->body)};
}

}  // namespace tvl::league
