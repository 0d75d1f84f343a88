#pragma once
// The one rule of every call to another program on this PC: it reaches 127.0.0.1 and nothing
// else. The error vocabulary of those calls, with one display text per kind.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tvl::league {

struct LocalError {
  enum class Kind { NotLoopback, NotRunning, Timeout, Status, Json, Transport };
  Kind kind = Kind::Transport;
  std::string detail;        // NotLoopback: the URL; Json: the reader's message; Transport: the cause
  std::uint16_t status = 0;  // Status
  std::string path;          // Status, Json: the path as the caller gave it

  static LocalError not_loopback(std::string url) { return {Kind::NotLoopback, std::move(url), 0, {}}; }
  static LocalError not_running() { return {Kind::NotRunning, {}, 0, {}}; }
  static LocalError timeout() { return {Kind::Timeout, {}, 0, {}}; }
  static LocalError http_status(std::uint16_t status, std::string path) {
    return {Kind::Status, {}, status, std::move(path)};
  }
  static LocalError json(std::string path, std::string message) { return {Kind::Json, std::move(message), 0, std::move(path)}; }
  static LocalError transport(std::string cause) { return {Kind::Transport, std::move(cause), 0, {}}; }
  bool operator==(const LocalError&) const = default;
};

std::string local_error_text(const LocalError& error);

// Accepts a base URL only when it starts with "https://", "http://" or "wss://", the text up to
// the first ':' or '/' after it is exactly "127.0.0.1", and a URL parser agrees: no user
// information, an IPv4 host that is exactly 127.0.0.1. Gives the URL rebuilt from the parsed
// parts, so that what is reached is what was checked; refuses with the caller's URL unchanged.
std::expected<std::string, LocalError> require_loopback(std::string_view url);

// `base` (already accepted) followed by `path`, which must begin with '/'; checked again whole.
std::expected<std::string, LocalError> loopback_url(std::string_view base, std::string_view path);

}  // namespace tvl::league
