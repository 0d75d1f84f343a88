#pragma once
// HTTP(S) client of the whole program: one routine per request with connect and overall
// deadlines, request bodies sent whole or streamed from a producer, answers read whole or chunk
// by chunk, no redirects followed, TLS always verified. A request ends early (and its connection
// is closed) when the calling task is cancelled or the caller drops the answer stream.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace tvl::net {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// First value of a header, matched without regard to letter case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// Which roots a client trusts for TLS peers.
struct Trust {
  enum class Mode {
    System,     // the system's roots
    SystemPlus, // the system's roots and `roots_pem`
    Pinned,     // only `roots_pem`; the peer must be 127.0.0.1 and its leaf must name 127.0.0.1
  };
  Mode mode = Mode::System;
  std::string roots_pem;  // one or more PEM certificates

  static Trust system() { return {}; }
  static Trust system_plus(std::string pem) { return {Mode::SystemPlus, std::move(pem)}; }
  static Trust pinned(std::string pem) { return {Mode::Pinned, std::move(pem)}; }
};

// A transfer that moves fewer than `bytes_per_s` bytes a second, either way, for `time` ends with
// Error::Kind::Timeout: a peer that hangs or trickles is given up long before the whole-request
// deadline. Time spent waiting on the caller (a paced body, a reader that paused) does not count.
struct StallBound {
  std::uint32_t bytes_per_s = 1;
  std::chrono::seconds time{30};
};

struct ClientOptions {
  Trust trust{};
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{30'000};  // whole request, answer included
  std::string user_agent{};                   // sent when not empty
  std::optional<StallBound> stall{};          // none: only the deadlines bound a request
};

// Fills `buffer` with the next bytes of a streamed body and answers how many it wrote; 0 ends
// the body. An error text aborts the request. Called on a worker thread of the client.
using BodyProducer = std::function<std::expected<std::size_t, std::string>(std::span<char> buffer)>;

// The next chunk of a streamed body, made on the executor of the task that sent the request (so
// it may wait on the runtime's timers, as a paced body does); an empty chunk ends the body, an
// error text aborts the request.
using ChunkSource = std::function<runtime::Task<std::expected<std::string, std::string>>()>;

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  std::string body{};                      // sent when `producer` is empty
  BodyProducer producer{};                 // streamed body
  ChunkSource chunks{};                    // streamed body made asynchronously (before `producer`)
  std::optional<std::uint64_t> body_size{};  // length of a streamed body, when known (content-length)
  std::optional<std::chrono::milliseconds> connect_timeout{};  // overrides the client's
  std::optional<std::chrono::milliseconds> timeout{};          // overrides the client's
  std::optional<StallBound> stall{};                           // overrides the client's
  // The most answer body bytes taken: the transfer ends at the first byte beyond (or at once when
  // the announced length is larger) with Error::Kind::TooLarge, holding no more than this.
  std::optional<std::uint64_t> max_body{};
};

struct Response {
  int status = 0;
  Headers headers{};
  std::string body{};
  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct Error {
  enum class Kind {
    BadUrl,    // not an http(s) address the client may use
    Refused,   // nothing is listening (connection refused)
    Timeout,   // a deadline passed
    Tls,       // the peer's certificate or handshake was refused
    Cancelled, // the caller gave the request up
    Body,      // the body producer failed
    TooLarge,  // the answer's body went past the request's `max_body`
    Transport, // any other failure on the way
  };
  Kind kind = Kind::Transport;
  std::string detail{};  // the underlying cause, for logs and display

  // One display text per kind, with the cause where it helps.
  std::string text() const;
  // An answer body that went past `limit` bytes.
  static Error too_large(std::uint64_t limit);
};

// An answer whose body is read as it arrives. Dropping it closes the connection.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  virtual int status() const = 0;
  virtual const Headers& headers() const = 0;
  // The next chunk of the body; an empty optional at its end.
  virtual runtime::Task<std::expected<std::optional<std::string>, Error>> next() = 0;
};

// Requests run on a thread of the client; destroy the client before the executors of the tasks
// that used it (its transfers hold them until they end).
class HttpClient {
 public:
  explicit HttpClient(ClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole answer. Any status is an answer, not an error.
  runtime::Task<std::expected<Response, Error>> send(Request request);
  // Sends the request and answers once the status and headers arrived.
  runtime::Task<std::expected<std::unique_ptr<ResponseStream>, Error>> open(Request request);

  const ClientOptions& options() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tvl::net
