/*
 * Turns each failure into one display text by switching on its kind and reading only the fields
 * that kind fills. A sign-in error that wraps a loopback or server error passes on that error's
 * own text. The default kind of each type breaks out of its switch to the return below it.
 */
#include "auth/errors.hpp"

namespace tvl::auth {

std::string AuthServerError::text() const {
  switch (kind) {
    case Kind::Http: return "auth server answered HTTP " + std::to_string(status) + " " + message;
    case Kind::Unreachable: return "auth server unreachable: " + message;
    case Kind::Unexpected: break;
  }
  return "unexpected auth response";
}

std::string LoopbackError::text() const {
  switch (kind) {
    case Kind::PortBusy: return "port " + std::to_string(port) + " is busy";
    case Kind::TimedOut: return "sign-in timed out";
    case Kind::StateMismatch: return "redirect did not match this sign-in";
    case Kind::Malformed: break;
  }
  return "malformed redirect";
}

std::string SignInError::text() const {
  switch (kind) {
    case Kind::Loopback: return loopback.text();
    case Kind::Server: return server.text();
    case Kind::Cancelled: return "sign-in cancelled (" + detail + ")";
    case Kind::Store: return detail;
    case Kind::NoBrowser: return "browser did not open: " + detail;
    case Kind::SignedOut: break;
  }
  return "signed out";
}

}  // namespace tvl::auth
