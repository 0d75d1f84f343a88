#pragma once
// The loopback-only JSON client: a base on 127.0.0.1 and an HTTP client that trusts only the
// game publisher's root for its local APIs, with one timeout per client for each whole request.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "league/loopback.hpp"
#include "json/record.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace tvl::league {

// The root certificate (PEM) trusted for local peers: `given` when present (the assembly reads
// it once, `net::local_peer_root`), else the built-in one; an error when it holds no certificate.
std::expected<std::string, LocalError> local_root(const std::optional<std::string>& given);

// The HTTP client of every loopback request: no proxy, `timeout` for connecting and for the
// whole exchange, TLS verified against `root_pem` (else the built-in root) only and matched to
// 127.0.0.1.
std::expected<std::shared_ptr<tvl::net::HttpClient>, LocalError> local_http(
    std::chrono::milliseconds timeout, const std::optional<std::string>& root_pem = std::nullopt);

// A failed request in the loopback vocabulary; `url` is left out of the text.
LocalError local_error_from_http(const tvl::net::Error& error, std::string_view url);

// One GET of `base` + `path` through a loopback client (`local_http`): the answer of any status,
// or why there is none. The URL is checked whole to reach 127.0.0.1 only.
tvl::runtime::Task<std::expected<tvl::net::Response, LocalError>> local_get(tvl::net::HttpClient& client,
                                                                             std::string base, std::string path);

// "Basic " and the base64 of "riot:" and the token: the League client's authorization header.
std::string client_authorization(std::string_view token);

class LocalClient {
 public:
  // Checks the base (refusing anything but 127.0.0.1), drops its trailing '/', builds the client.
  static std::expected<LocalClient, LocalError> create(std::string_view base, std::chrono::milliseconds timeout,
                                                       const std::optional<std::string>& root_pem = std::nullopt);

  const std::string& base() const { return base_; }
  tvl::net::HttpClient& client() const { return *client_; }

  // GET base + path; a 2xx body read as UTF-8 (invalid sequences replaced) and decoded as T.
  template <class T>
  tvl::runtime::Task<std::expected<T, LocalError>> get_json(std::string path) const {
    auto text = co_await get_text(path);
    if (!text) co_return std::unexpected(text.error());
    auto value = tvl::json::decode_text<T>(*text);
    if (!value) co_return std::unexpected(LocalError::json(std::move(path), value.error().message));
    co_return std::move(*value);
  }

  // GET base + path: the body of a 2xx answer as valid UTF-8.
  tvl::runtime::Task<std::expected<std::string, LocalError>> get_text(std::string path) const;

 private:
  LocalClient(std::string base, std::shared_ptr<tvl::net::HttpClient> client)
      : base_(std::move(base)), client_(std::move(client)) {}
  std::string base_;
  std::shared_ptr<tvl::net::HttpClient> client_;
};

}  // namespace tvl::league
