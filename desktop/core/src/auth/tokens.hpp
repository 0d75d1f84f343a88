#pragma once
// The auth service's records: the token set of a code exchange or refresh (snake_case keys, read
// only) and its error body.
#include <cstdint>
#include <string>
#include <tuple>

#include "json/record.hpp"

namespace tvl::auth {

struct TokenUser {
  std::string id;
  static constexpr auto json_fields() { return std::tuple{json::field("id", &TokenUser::id)}; }
};

struct TokenSet {
  std::string access_token;
  std::string refresh_token;
  TokenUser user;
  std::int64_t expires_at = 0;  // Unix seconds; 0 when the answer gave none
  std::int64_t expires_in = 0;  // seconds

  static constexpr auto json_fields() {
    return std::tuple{json::field("access_token", &TokenSet::access_token),
                      json::field("refresh_token", &TokenSet::refresh_token), json::field("user", &TokenSet::user),
                      json::field_or_default("expires_at", &TokenSet::expires_at),
                      json::field_or_default("expires_in", &TokenSet::expires_in)};
  }
};

// The signed-in session: the token set of the last code exchange or refresh, kept whole.
using Session = TokenSet;

// Error body of the auth service.
struct Err {
  std::string error_code;
  std::string error;
  static constexpr auto json_fields() {
    return std::tuple{json::field_or_default("error_code", &Err::error_code),
                      json::field_or_default("error", &Err::error)};
  }
};

}  // namespace tvl::auth
