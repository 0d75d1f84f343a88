#pragma once
// What the site client needs of the sign-in: the access-token step. The auth client implements
// it; tests use a double.
#include <expected>
#include <string>

#include "runtime/runtime.hpp"

namespace tvl::api {

struct TokenFailure {
  bool signed_out = false;  // no session: the call fails as "signed out"
  std::string text;         // otherwise the sign-in error's display text
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A valid access token, refreshed first when it is about to expire.
  virtual runtime::Task<std::expected<std::string, TokenFailure>> access_token() = 0;
  // The site refused the current access token (401): the next step must not reuse it. Waits
  // for the session lock, so a refresh under way finishes first.
  virtual runtime::Task<void> invalidate_access_token() = 0;
};

}  // namespace tvl::api
