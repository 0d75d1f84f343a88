#pragma once
// The failures of the sign-in side, each with its one display text.
#include <cstdint>
#include <string>

namespace tvl::auth {

// Failure of one request to the auth service.
struct AuthServerError {
  enum class Kind { Http, Unreachable, Unexpected };
  Kind kind = Kind::Unexpected;
  std::uint16_t status = 0;  // Http
  std::string message;       // Http: the service's error code or message; Unreachable: the cause

  static AuthServerError http(std::uint16_t status, std::string message) { return {Kind::Http, status, std::move(message)}; }
  static AuthServerError unreachable(std::string cause) { return {Kind::Unreachable, 0, std::move(cause)}; }
  static AuthServerError unexpected() { return {Kind::Unexpected, 0, {}}; }

  std::string text() const;
};

// Failure of the browser sign-in's loopback listener.
struct LoopbackError {
  enum class Kind { PortBusy, TimedOut, StateMismatch, Malformed };
  Kind kind = Kind::Malformed;
  std::uint16_t port = 0;  // PortBusy

  bool operator==(const LoopbackError&) const = default;
  std::string text() const;
};

// Error of every operation of the sign-in client.
struct SignInError {
  enum class Kind { Loopback, Server, Cancelled, Store, SignedOut, NoBrowser };
  Kind kind = Kind::SignedOut;
  LoopbackError loopback;  // Loopback
  AuthServerError server;  // Server
  std::string detail;      // Cancelled: the provider's error; Store: the store's failure text;
                           // NoBrowser: the link opener's failure text

  static SignInError of(LoopbackError e) { return {Kind::Loopback, e, {}, {}}; }
  static SignInError of(AuthServerError e) { return {Kind::Server, {}, std::move(e), {}}; }
  static SignInError cancelled(std::string why) { return {Kind::Cancelled, {}, {}, std::move(why)}; }
  static SignInError store(std::string text) { return {Kind::Store, {}, {}, std::move(text)}; }
  static SignInError signed_out() { return {}; }
  static SignInError no_browser(std::string why) { return {Kind::NoBrowser, {}, {}, std::move(why)}; }

  std::string text() const;
};

}  // namespace tvl::auth
