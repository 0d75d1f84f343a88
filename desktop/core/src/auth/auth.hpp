#pragma once
// The sign-in client: talks to the site's hosted auth service and holds the member's session.
// Every site call takes its access token here; the refresh token survives restarts in the
// credential store.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/token.hpp"
#include "auth/errors.hpp"
#include "auth/redirect.hpp"
#include "auth/token_store.hpp"
#include "auth/tokens.hpp"
#include "json/json.hpp"
#include "net/http.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/watch.hpp"

namespace tvl::platform {
class LinkOpener;
class System;
}  // namespace tvl::platform

namespace tvl::auth {

inline constexpr std::uint16_t kLoopbackPort = 47823;

// Settings from the environment: `TVL_SUPABASE_URL` and `TVL_SUPABASE_PUBLISHABLE_KEY`, else the
// built-in values.
std::string auth_base_setting(const platform::System& system);
std::string publishable_key_setting(const platform::System& system);

class Auth final : public api::TokenSource {
 public:
  // `port` 0 binds a free port for each sign-in (tests); `trust` names the roots for the service.
  Auth(std::string auth_base, std::string publishable_key, std::unique_ptr<TokenStore> store,
       std::uint16_t port, runtime::Clock& clock, net::Trust trust = net::Trust::system());

  // One POST to the token endpoint with this grant; touches neither the session nor the store.
  runtime::Task<std::expected<TokenSet, AuthServerError>> token_request(std::string grant_type,
                                                                        json::OrderedJson body);
  runtime::Task<std::expected<TokenSet, AuthServerError>> refresh_tokens(std::string refresh_token);
  runtime::Task<std::expected<TokenSet, AuthServerError>> exchange_code(std::string code, std::string verifier);

  // The access token, refreshed first when it expires within 60 s; holds the session lock for
  // the whole step so one refresh serves every waiting caller.
  runtime::Task<std::expected<std::string, SignInError>> access_token_step();
  // The same step in the site client's terms.
  runtime::Task<std::expected<std::string, api::TokenFailure>> access_token() override;
  // Marks the current access token as used up; the next step refreshes.
  runtime::Task<void> invalidate_access_token() override;

  // Browser sign-in with PKCE over the loopback redirect. A browser that could not be opened ends
  // it at once with the opener's reason.
  runtime::Task<std::expected<void, SignInError>> sign_in(Provider provider, platform::LinkOpener& opener);
  // Ends the sign-ins waiting for their redirect now, as cancelled in the app.
  void cancel_sign_in() { cancels_.announce(); }
  // Empties the session, tells the auth service (best effort) and deletes the stored token.
  runtime::Task<void> sign_out();

  // True while the credential entry holds a token; ignores the session in memory.
  bool signed_in();
  // Whether a session is held in memory now.
  runtime::Task<bool> has_session();

  std::uint16_t port() const { return port_; }

 private:
  std::string url(std::string_view path) const;
  runtime::Task<std::expected<void, std::string>> save(std::string refresh_token);
  runtime::Task<void> retry_unsaved();
  // Called under the session lock: the refresh is not asked again before the next pause ends.
  void put_off_refresh(const AuthServerError& answer);

  // A refresh the service put off: its answer, when it may be asked again, and how many times in
  // a row it was put off.
  struct PutOff {
    AuthServerError answer;
    runtime::Instant until;
    std::uint32_t times = 0;
  };

  const std::string base_;  // trailing "/" removed
  const std::string key_;
  std::unique_ptr<TokenStore> store_;
  const std::uint16_t port_;
  runtime::Clock& clock_;
  net::HttpClient http_;

  runtime::Watch<std::uint64_t> cancels_;  // announced by `cancel_sign_in`
  runtime::AsyncMutex lock_;  // the session lock: guards the members below
  std::optional<Session> session_;
  bool unsaved_ = false;  // the session's refresh token is not in the store yet
  std::optional<PutOff> put_off_;
};

}  // namespace tvl::auth
