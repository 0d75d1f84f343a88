#include "auth/auth.hpp"

#include <limits>

#include "auth/loopback.hpp"
#include "auth/pkce.hpp"
#include "json/record.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/link_opener.hpp"
#include "platform/system.hpp"
#include "runtime/backoff.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timeout.hpp"

namespace tvl::auth {

namespace {

// Placeholders of the hosted service; deployments set the environment variables.
constexpr std::string_view kDefaultAuthBase = "https://tovrel.gg/api/id";
constexpr std::string_view kDefaultPublishableKey = "sb_publishable_tovrel-desktop-placeholder-key0";
// The auth client's limit per request, connection included.
constexpr auto kRequestLimit = std::chrono::seconds(20);
// A token answer holds a few kilobytes; a longer one is not the service's and is not read on.
constexpr std::uint64_t kTokenAnswerLimit = 65'536;
// An access token is renewed this long before it expires.
constexpr std::int64_t kRenewAheadS = 60;
constexpr auto kSignInLimit = std::chrono::seconds(300);
// A refresh the service puts off (a rate limit, a failure of its own) is asked again after this
// pause, doubling while the answers go on; meanwhile every call fails as that answer did.
constexpr runtime::Backoff<std::chrono::seconds> kPutOffRetry{std::chrono::seconds(5), std::chrono::minutes(5)};

// The service refuses the refresh token: the member is signed out.
bool refresh_refused(const AuthServerError& e) {
  return e.kind == AuthServerError::Kind::Http && e.status >= 400 && e.status <= 499 && e.status != 429;
}
// The service says "later", not "no": the session is kept.
bool refresh_put_off(const AuthServerError& e) {
  return e.kind == AuthServerError::Kind::Http && (e.status == 429 || e.status >= 500);
}
// An opener that gives up (no browser to start) does so within this; one still busy has started it.
constexpr auto kBrowserVerdict = std::chrono::seconds(2);

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The client's description of a failure, without the request address.
std::string cause_without_url(std::string text, const std::string& url) {
  for (auto at = text.find(url); !url.empty() && at != std::string::npos; at = text.find(url))
    text.erase(at, url.size());
  return text;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

// The wait's outcome in a struct: the awaitable `||` of with_timeout flattens a variant result
// into its own variant, which would read every outcome but the first as the time limit.
struct Redirected {
  RedirectOutcome outcome;
};

runtime::Task<Redirected> wait_in_struct(Listener& listener, std::string state, runtime::Clock& clock) {
  auto outcome = co_await wait_for_redirect(listener, std::move(state), clock);
  co_return Redirected{std::move(outcome)};
}

// The redirect, or nothing when the sign-in was cancelled in the app first.
runtime::Task<std::optional<Redirected>> redirect_unless_cancelled(Listener& listener, std::string state,
                                                                   runtime::Clock& clock,
                                                                   runtime::Watch<std::uint64_t>::Subscriber& cancels) {
  using namespace runtime::asio::experimental::awaitable_operators;
  auto r = co_await (wait_in_struct(listener, std::move(state), clock) || cancels.changed());
  if (r.index() == 0) co_return std::move(std::get<0>(r));
  co_return std::nullopt;
}

}  // namespace

std::string auth_base_setting(const platform::System& system) {
  return platform::env_or_default(system, "TVL_SUPABASE_URL", kDefaultAuthBase);
}

std::string publishable_key_setting(const platform::System& system) {
  return platform::env_or_default(system, "TVL_SUPABASE_PUBLISHABLE_KEY", kDefaultPublishableKey);
}

Auth::Auth(std::string auth_base, std::string publishable_key, std::unique_ptr<TokenStore> store,
           std::uint16_t port, runtime::Clock& clock, net::Trust trust)
    : base_(without_trailing_slashes(std::move(auth_base))),
      key_(std::move(publishable_key)),
      store_(std::move(store)),
      port_(port),
      clock_(clock),
      http_(net::ClientOptions{std::move(trust), kRequestLimit, kRequestLimit, {}}) {}

std::string Auth::url(std::string_view path) const { return base_ + std::string(path); }

runtime::Task<std::expected<TokenSet, AuthServerError>> Auth::token_request(std::string grant_type,
                                                                            json::OrderedJson body) {
  net::Request request;
  request.method = "POST";
  request.url = url("/auth/v1/token?grant_type=" + grant_type);
  request.headers = {{"apikey", key_}, {"content-type", "application/json"}};
  request.body = json::write_compact(body);
  request.max_body = kTokenAnswerLimit;
  std::string address = request.url;
  auto answer = co_await http_.send(std::move(request));
  if (!answer && answer.error().kind == net::Error::Kind::TooLarge) co_return std::unexpected(AuthServerError::unexpected());
  if (!answer) co_return std::unexpected(AuthServerError::unreachable(cause_without_url(answer.error().text(), address)));

  if (answer->status >= 200 && answer->status <= 299) {
    auto tokens = json::decode_text<TokenSet>(answer->body);
    if (!tokens) co_return std::unexpected(AuthServerError::unexpected());
    if (tokens->expires_at == 0 && tokens->expires_in > 0)
      tokens->expires_at = saturating_add(clock_.unix_seconds(), tokens->expires_in);
    if (tokens->access_token.empty() || tokens->refresh_token.empty())
      co_return std::unexpected(AuthServerError::unexpected());
    co_return std::move(*tokens);
  }
  std::string message;
  if (auto err = json::decode_text<Err>(answer->body)) message = err->error_code.empty() ? err->error : err->error_code;
  co_return std::unexpected(AuthServerError::http(static_cast<std::uint16_t>(answer->status), std::move(message)));
}

runtime::Task<std::expected<TokenSet, AuthServerError>> Auth::refresh_tokens(std::string refresh_token) {
  json::OrderedJson body{{"refresh_token", std::move(refresh_token)}};
  auto r = co_await token_request("refresh_token", std::move(body));
  co_return r;
}

runtime::Task<std::expected<TokenSet, AuthServerError>> Auth::exchange_code(std::string code, std::string verifier) {
  json::OrderedJson body;
  body["auth_code"] = std::move(code);
  body["code_verifier"] = std::move(verifier);
  auto r = co_await token_request("pkce", std::move(body));
  co_return r;
}

runtime::Task<std::expected<void, std::string>> Auth::save(std::string refresh_token) {
  // The work captures only pointers: g++ 12 relocates a captured string's bytes on the way to
  // the pool (a bad free under the address sanitizer).
  const std::string* token = &refresh_token;
  auto r = co_await runtime::blocking([this, token] { return store_->token_save(*token); });
  co_return r;
}

// Called under the session lock: a rotated refresh token that could not be saved is tried again.
runtime::Task<void> Auth::retry_unsaved() {
  if (!unsaved_ || !session_) co_return;
  auto saved = co_await save(session_->refresh_token);
  if (!saved) co_return;
  unsaved_ = false;
  log::info(log::kAuthTarget, "refresh token saved");
}

void Auth::put_off_refresh(const AuthServerError& answer) {
  const std::uint32_t times = put_off_ ? put_off_->times + 1 : 1;
  const auto wait = kPutOffRetry.after(times - 1);
  put_off_ = PutOff{answer, clock_.steady() + wait, times};
  log::warn(log::kAuthTarget, "refresh put off by the service, asked again later",
            {{"status", answer.status}, {"retry_in_s", wait.count()}});
}

runtime::Task<std::expected<std::string, SignInError>> Auth::access_token_step() {
  auto guard = co_await lock_.lock();
  co_await retry_unsaved();
  if (session_ && saturating_add(clock_.unix_seconds(), kRenewAheadS) < session_->expires_at)
    co_return session_->access_token;
  if (put_off_ && clock_.steady() < put_off_->until) co_return std::unexpected(SignInError::of(put_off_->answer));

  std::string refresh_token;
  if (session_) {
    refresh_token = session_->refresh_token;
  } else {
    auto stored = co_await runtime::blocking([this] { return store_->token_load(); });
    if (!stored) co_return std::unexpected(SignInError::signed_out());
    refresh_token = std::move(*stored);
  }

  auto fresh = co_await refresh_tokens(std::move(refresh_token));
  if (fresh) {
    put_off_.reset();
    // The service may rotate refresh tokens: the old one can be dead already, so a session whose
    // new token did not reach the store is kept for this run and saved again at the next step.
    auto saved = co_await save(fresh->refresh_token);
    if (!saved && !unsaved_)
      log::warn(log::kAuthTarget, "refresh token not saved, kept in memory", {{"error", saved.error()}});
    unsaved_ = !saved;
    session_ = std::move(*fresh);
    co_return session_->access_token;
  }
  const AuthServerError& e = fresh.error();
  if (refresh_refused(e)) {
    log::warn(log::kAuthTarget, "refresh refused, signing out", {{"status", e.status}, {"code", e.message}});
    co_await runtime::blocking([this] { store_->token_delete(); });
    session_.reset();
    unsaved_ = false;
    put_off_.reset();
    co_return std::unexpected(SignInError::signed_out());
  }
  if (refresh_put_off(e)) put_off_refresh(e);
  co_return std::unexpected(SignInError::of(e));
}

runtime::Task<std::expected<std::string, api::TokenFailure>> Auth::access_token() {
  auto r = co_await access_token_step();
  if (r) co_return std::move(*r);
  co_return std::unexpected(
      api::TokenFailure{r.error().kind == SignInError::Kind::SignedOut, r.error().text()});
}

runtime::Task<void> Auth::invalidate_access_token() {
  auto guard = co_await lock_.lock();
  if (session_) session_->expires_at = 0;
}

runtime::Task<std::expected<void, SignInError>> Auth::sign_in(Provider provider, platform::LinkOpener& opener) {
  auto cancels = cancels_.subscribe();
  Pkce pkce = pkce_pair();
  auto listener = bind_loopback(co_await runtime::asio::this_coro::executor, port_);
  if (!listener) co_return std::unexpected(SignInError::of(listener.error()));
  std::string redirect = redirect_url(listener->local_endpoint().port(), pkce.state);
  auto address = authorize_url(base_, provider, redirect, pkce.challenge);
  if (!address) co_return std::unexpected(SignInError::of(AuthServerError::unreachable("invalid auth address")));
  if (auto opened = co_await opener.open_and_check(*address, kBrowserVerdict); !opened) {
    log::warn(log::kAuthTarget, "browser did not open", {{"reason", opened.error()}});
    co_return std::unexpected(SignInError::no_browser(opened.error()));
  }

  auto waited = co_await runtime::with_timeout(clock_, kSignInLimit,
                                               redirect_unless_cancelled(*listener, pkce.state, clock_, cancels));
  boost::system::error_code ignored;
  listener->close(ignored);
  if (!waited) co_return std::unexpected(SignInError::of(LoopbackError{LoopbackError::Kind::TimedOut, 0}));
  if (!*waited) co_return std::unexpected(SignInError::cancelled("in the app"));
  RedirectOutcome& outcome = (*waited)->outcome;
  if (auto* denied = std::get_if<RedirectDenied>(&outcome)) co_return std::unexpected(SignInError::cancelled(denied->error));
  if (auto* rejected = std::get_if<RedirectRejected>(&outcome)) co_return std::unexpected(SignInError::of(rejected->error));
  auto& code = std::get<RedirectCode>(outcome).code;

  auto tokens = co_await exchange_code(std::move(code), std::move(pkce.verifier));
  if (!tokens) co_return std::unexpected(SignInError::of(tokens.error()));
  auto saved = co_await save(tokens->refresh_token);
  if (!saved) co_return std::unexpected(SignInError::store(saved.error()));

  auto guard = co_await lock_.lock();
  session_ = std::move(*tokens);
  unsaved_ = false;
  put_off_.reset();
  co_return std::expected<void, SignInError>{};
}

runtime::Task<void> Auth::sign_out() {
  std::optional<Session> taken;
  {
    auto guard = co_await lock_.lock();
    taken = std::exchange(session_, std::nullopt);
    unsaved_ = false;
    put_off_.reset();
  }
  if (taken) {
    net::Request request;
    request.method = "POST";
    request.url = url("/auth/v1/logout?scope=local");
    request.headers = {{"apikey", key_}, {"authorization", "Bearer " + taken->access_token}};
    (void)co_await http_.send(std::move(request));  // best effort: the local sign-out goes on
  }
  co_await runtime::blocking([this] { store_->token_delete(); });
}

bool Auth::signed_in() { return store_->token_load().has_value(); }

runtime::Task<bool> Auth::has_session() {
  auto guard = co_await lock_.lock();
  co_return session_.has_value();
}

}  // namespace tvl::auth
