#pragma once
// The addresses of the browser sign-in and the reading of the browser's redirect request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/errors.hpp"

namespace tvl::auth {

enum class Provider { Google, Discord };
std::string_view provider_name(Provider p);  // "google", "discord"

// The reading of one browser request to the listener.
struct RedirectCode {
  std::string code;
};
struct RedirectDenied {
  std::string error;
};
struct RedirectRejected {
  LoopbackError error;  // StateMismatch or Malformed
};
struct NotCallback {};
using RedirectOutcome = std::variant<RedirectCode, RedirectDenied, RedirectRejected, NotCallback>;

// "http://127.0.0.1:<port>/callback?state=<state>".
std::string redirect_url(std::uint16_t port, std::string_view state);
// The auth service's authorize address; none when the auth base does not parse as a URL.
std::optional<std::string> authorize_url(std::string_view auth_base, Provider provider, std::string_view redirect,
                                         std::string_view challenge);

// The decoded value of the first parameter `name` of a query; invalid UTF-8 is replaced.
std::optional<std::string> query_param(std::string_view query, std::string_view name);
// Reads the first line of a request received by the listener.
RedirectOutcome parse_redirect(std::string_view request, std::string_view expected_state);

// The listener's answers, byte for byte.
std::string not_found_answer();
std::string page_answer(bool success);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tvl::auth
