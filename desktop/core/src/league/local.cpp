/*
 * Builds HTTP clients pinned to one root certificate and sends GET requests through them to
 * loopback addresses. LocalClient::create checks the base before building anything, and every
 * request passes its whole URL through loopback_url again. Failures travel as LocalError values,
 * and the status is judged only in get_text, on which get_json is built.
 */
#include "league/local.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "net/trust.hpp"
#include "text/encode.hpp"
#include "text/unicode.hpp"

namespace tvl::league {

namespace net = tvl::net;
using tvl::runtime::Task;

namespace {

// Whether the text holds at least one PEM certificate.
bool has_certificate(const std::string& pem) {
  // The BIO reads the string's memory without copying it, so the text must outlive it. Both
  // OpenSSL objects are freed here, and X509_free accepts null.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  bool ok = cert != nullptr;
  X509_free(cert);
  BIO_free(bio);
  return ok;
}

std::string without(std::string text, std::string_view part) {
  // An empty part would match at every position and erase nothing, so the loop would never end.
  if (part.empty()) return text;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

}  // namespace

std::expected<std::string, LocalError> local_root(const std::optional<std::string>& given) {
  // A given certificate replaces the built-in one entirely: if it can't be read, the result is an
  // error, not a fallback.
  std::string pem = given ? *given : std::string(net::game_publisher_root_pem());
  if (!has_certificate(pem)) return std::unexpected(LocalError::transport("no root certificate for local peers"));
  return pem;
}

std::expected<std::shared_ptr<net::HttpClient>, LocalError> local_http(std::chrono::milliseconds timeout,
                                                                       const std::optional<std::string>& root_pem) {
  auto root = local_root(root_pem);
  if (!root) return std::unexpected(root.error());
  net::ClientOptions options;
  options.trust = net::Trust::pinned(std::move(*root));
  options.connect_timeout = timeout;
  options.timeout = timeout;
  return std::make_shared<net::HttpClient>(std::move(options));
}

LocalError local_error_from_http(const net::Error& error, std::string_view url) {
  switch (error.kind) {
    case net::Error::Kind::Timeout: return LocalError::timeout();
    // A failed TLS check is reported like a refused connection: as the peer not running.
    case net::Error::Kind::Refused:
    case net::Error::Kind::Tls: return LocalError::not_running();
    default: break;
  }
  return LocalError::transport(without(error.text(), url));
}

std::string client_authorization(std::string_view token) { return "Basic " + tvl::text::base64("riot:" + std::string(token)); }

std::expected<LocalClient, LocalError> LocalClient::create(std::string_view base, std::chrono::milliseconds timeout,
                                                           const std::optional<std::string>& root_pem) {
  auto checked = require_loopback(base);
  if (!checked) return std::unexpected(checked.error());
  // Paths such as "/liveclientdata/gamestats" bring their own slash, so a base ending in one would
  // double it.
  std::string trimmed = std::move(*checked);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  auto client = local_http(timeout, root_pem);
  if (!client) return std::unexpected(client.error());
  return LocalClient(std::move(trimmed), std::move(*client));
}

// The client is held by reference and must live until the task ends; base and path are copies
// owned by the coroutine.
Task<std::expected<net::Response, LocalError>> local_get(net::HttpClient& client, std::string base,
                                                        std::string path) {
  auto url = loopback_url(base, path);
  if (!url) co_return std::unexpected(url.error());
  net::Request request;
  request.url = *url;
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::unexpected(local_error_from_http(response.error(), *url));
  co_return std::move(*response);
}

Task<std::expected<std::string, LocalError>> LocalClient::get_text(std::string path) const {
  // This copy of the shared_ptr keeps the HTTP client alive across the await, even if the
  // LocalClient goes away meanwhile.
  auto client = client_;
  auto response = co_await local_get(*client, base_, path);
  if (!response) co_return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299)
    co_return std::unexpected(LocalError::http_status(static_cast<std::uint16_t>(response->status), std::move(path)));
  co_return tvl::text::replace_invalid_utf8(response->body);
}

}  // namespace tvl::league
