/*
 * Carries the site calls: each gets an origin, is sent over one shared HTTP client and ends as a
 * value or an ApiError. The typed endpoint methods go through send_typed and send_text into
 * routine, which adds the bearer token and retries once after a 401; send_text_form enters routine
 * directly. send_raw runs a similar loop but hands back the open answer, while site_sign_out and
 * post_report make a single attempt through status_only. The calls share choice_, which
 * choose_origin fills and routine marks stale when a request gets no answer.
 */
#include "api/api.hpp"

#include "api/endpoints.hpp"
#include "api/origins.hpp"
#include "api/retry.hpp"
#include "embed/version.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "net/body.hpp"
#include "net/trust.hpp"
#include "text/utf8.hpp"

namespace tvl::api {

std::string user_agent() { return std::string("QuellforDesktop/") + embed::kAppVersion; }

namespace {

// These bounds are the client's defaults; a request that sets its own timeout or stall replaces
// them for that call.
net::ClientOptions client_options(net::Trust trust, const ApiLimits& limits) {
  net::ClientOptions o;
  o.trust = std::move(trust);
  o.connect_timeout = limits.connect;
  o.timeout = limits.request;
  o.user_agent = user_agent();
  o.stall = limits.stall;
  return o;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// Clamped before the cast, which would otherwise wrap: 65536 would turn into 0 and -1 into 65535,
// where this gives 65535 and 0.
std::uint16_t status_code(int status) {
  return static_cast<std::uint16_t>(std::clamp(status, 0, 65535));
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : ",") + s;
  return out;
}

// The url must be the one the request was sent with, so callers copy it before they move the
// request into the client.
ApiError transport(const net::Error& e, std::string_view url) { return ApiError::unreachable(without_url(e.text(), url)); }

// An answer longer than its call takes: told, and unexpected.
ApiError too_large(const std::string& path, std::uint64_t limit) {
  log::warn(log::kApiTarget, "platform answer too large", {{"path", path}, {"limit", limit}});
  return ApiError::unexpected();
}

// The error of an answer that is neither a success nor a 401, from its status and short body.
runtime::Task<ApiError> refusal(net::ResponseStream& answer, int status, const std::string& path) {
  // Decided by the status alone, before the body is read.
  if (status == 403) co_return ApiError::riot_id_not_linked();
  // Only a short error body is read; a longer one counts as none.
  auto read = co_await net::read_body(answer, kErrorBodyLimit);
  // A failed or overlong read leaves an empty text, so the status still decides which error the
  // caller gets.
  std::string error_body = read ? std::move(*read) : std::string();
  if (status == 429) {
    auto header = net::find_header(answer.headers(), "retry-after");
    // An unreadable header is dropped here, which leaves the wait to be worked out from the body
    // alone.
    if (header && !visible_header_text(*header)) header.reset();
    auto wait_s = retry_after_secs(header, error_body);
    log::warn(log::kApiTarget, "platform limit reached", {{"status", 429}, {"path", path}, {"wait_s", wait_s}});
    co_return ApiError::rate_limited(wait_s);
  }
  // The reason reaches the log only; the caller sees just the status.
  auto reason = error_reason(error_body);
  log::warn(log::kApiTarget, "platform call failed",
            {{"status", status}, {"path", path}, {"reason", reason.value_or(std::string())}});
  co_return ApiError::http(status_code(status));
}

// An authorised site request; the upload marker goes with the routine's calls only.
net::Request site_request(const std::string& method, std::string url, const std::string& token,
                          const std::optional<std::string>& body, bool upload_marker) {
  net::Request req;
  req.method = method;
  req.url = std::move(url);
  req.headers = {{"authorization", "Bearer " + token}};
  if (upload_marker) req.headers.push_back({"x-tvl-upload", "s3"});
  if (body) {
    req.headers.push_back({"content-type", "application/json"});
    req.body = *body;
  }
  return req;
}

}  // namespace

// Members initialise in the order the class declares them, so limits_ has to stay ahead of http_,
// and origins_ ahead of choice_, because the later ones read the earlier. The choice starts as the
// last origin with time 0: site_origin has an answer at once, yet site_base still probes when
// there are several candidates. The clock is kept by reference and must outlive this object.
Api::Api(std::vector<std::string> origins, std::shared_ptr<TokenSource> tokens, runtime::Clock& clock, net::Trust trust,
         ApiLimits limits)
    : origins_(std::move(origins)),
      limits_(limits),
      tokens_(std::move(tokens)),
      clock_(clock),
      http_(std::make_unique<net::HttpClient>(client_options(std::move(trust), limits_))),
      choice_(Choice{origins_.empty() ? std::string() : origins_.back(), 0}) {}

std::string Api::site_origin() const {
  return choice_.with([](const Choice& c) { return c.origin; });
}

runtime::Task<std::string> Api::site_base() {
  auto c = choice_.get();
  // A single candidate leaves nothing to choose, so it is used without a probe.
  if (origins_.size() < 2) co_return c.origin;
  // Signed: a choice from the future (the clock was set back) counts as fresh.
  if (c.time != 0 && clock_.unix_seconds() - static_cast<std::int64_t>(c.time) <= kChoiceFreshS) co_return c.origin;
  // Reached when time is 0 or the choice is older than kChoiceFreshS. A choice made at 1000 still
  // holds at 11800 (age 10800) and is probed again from 11801.
  auto picked = co_await choose_origin();
  co_return picked;
}

// Needs no token. A transport failure and a status outside 200 to 299 both count as unhealthy, and
// the body is not read.
runtime::Task<bool> Api::probe(std::string origin) {
  net::Request req;
  req.method = "GET";
  req.url = origin + std::string(endpoints::kHealth);
  req.timeout = kHealthTimeout;
  auto answer = co_await http_->open(std::move(req));
  co_return answer && is_success((*answer)->status());
}

runtime::Task<std::string> Api::choose_origin() {
  std::vector<bool> healthy;
  bool found = false;
  for (const auto& origin : origins_) {
    // Once one origin has answered, the rest are not asked but still get an entry, because healthy
    // must match origins_ index by index. With three candidates and the second one up, it ends as
    // false, true, false.
    bool ok = !found && co_await probe(origin);
    healthy.push_back(ok);
    found = found || ok;
  }
  auto picked = pick_site_origin(origins_, healthy);
  // Read after the probes, so the freshness period starts at the end of the pass. It is stored
  // even when no candidate answered, which keeps the following calls from probing each time.
  auto now = static_cast<std::uint64_t>(clock_.unix_seconds());
  // Comparing and storing in one step under the lock means the log line below appears only for a
  // real change.
  bool changed = choice_.with([&](Choice& c) {
    bool differs = c.origin != picked;
    c.origin = picked;
    c.time = now;
    return differs;
  });
  if (changed) log::info(log::kApiTarget, "site origin chosen", {{"site", picked}, {"tried", joined(origins_)}});
  co_return picked;
}

// Keeps a signed-out user apart from a token that could not be fetched just now: the latter counts
// as unreachable, so callers need not treat it as the end of the session.
runtime::Task<std::expected<std::string, ApiError>> Api::bearer_token() {
  auto token = co_await tokens_->access_token();
  if (token) co_return *token;
  if (token.error().signed_out) co_return std::unexpected(ApiError::signed_out());
  co_return std::unexpected(ApiError::unreachable(token.error().text));
}

runtime::Task<std::expected<std::string, ApiError>> Api::send_text(std::string method, std::string path, Body body,
                                                                   std::optional<std::chrono::milliseconds> timeout) {
  std::optional<std::string> text;
  // An absent body sends none at all, whereas a JSON null is sent as the text "null".
  if (body) text = json::write_compact(*body);
  // Filled by position, so the order must follow RoutineCall's fields: upload marker on, no extra
  // headers, 304 not accepted. max_body keeps its default of 4 MiB.
  RoutineCall call{std::move(method), std::move(path), std::move(text), true, {}, timeout, false};
  auto answer = co_await routine(std::move(call));
  if (!answer) co_return std::unexpected(answer.error());
  co_return std::move(answer->body);
}

runtime::Task<std::expected<Api::RoutineAnswer, ApiError>> Api::routine(RoutineCall call) {
  // The path follows the origin directly: anything but "/" first could name another host.
  if (!call.path.starts_with('/')) co_return std::unexpected(ApiError::unexpected());
  // Refers into call, which was taken by value and so lives in the coroutine frame across each
  // co_await.
  const auto& path = call.path;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Token and origin are fetched anew on each pass, so the second one picks up the token that
    // replaced the invalidated one.
    auto token = co_await bearer_token();
    if (!token) co_return std::unexpected(token.error());
    auto origin = co_await site_base();
    auto req = site_request(call.method, origin + path, *token, call.body, call.upload_marker);
    for (const auto& h : call.extra) req.headers.push_back(h);
    // Without a value here, the client's whole-request limit applies.
    req.timeout = call.timeout;
    req.max_body = call.max_body;
    auto url = req.url;
    auto opened = co_await http_->open(std::move(req));
    // An answer announced longer than the call takes is refused before its body, like one that runs past it.
    if (!opened && opened.error().kind == net::Error::Kind::TooLarge)
      co_return std::unexpected(too_large(path, call.max_body));
    if (!opened) {
      // No answer at all: the next call chooses the origin again.
      if (origins_.size() >= 2) choice_.with([](Choice& c) { c.time = 0; });
      // Only a 401 leads to another pass; a request whose answer was lost is not sent twice.
      co_return std::unexpected(transport(opened.error(), url));
    }
    auto& answer = **opened;
    int status = answer.status();
    if (is_success(status) || (status == 304 && call.not_modified_ok)) {
      RoutineAnswer out{status, answer.headers(), {}};
      // A 304 carries no body, so out.body stays empty.
      if (status != 304) {
        auto read = co_await net::read_body(answer, call.max_body);
        if (!read && read.error().kind == net::Error::Kind::TooLarge)
          co_return std::unexpected(too_large(path, call.max_body));
        // A body that breaks off leaves the origin choice alone, since the origin did answer.
        if (!read) co_return std::unexpected(transport(read.error(), url));
        out.body = std::move(*read);
      }
      co_return out;
    }
    if (status == 401) {
      if (attempt == 0) {
        // Closes the first answer before the token is renewed. The reference answer dangles from
        // here on, so nothing may use it before the continue.
        opened->reset();
        co_await tokens_->invalidate_access_token();
        continue;
      }
      // A second 401, after the token was invalidated, is taken as the end of the session.
      co_return std::unexpected(ApiError::signed_out());
    }
    // refusal works on references to answer and path, so it must finish while opened still holds
    // the stream.
    auto refused = co_await refusal(answer, status, path);
    co_return std::unexpected(std::move(refused));
  }
  co_return std::unexpected(ApiError::signed_out());
}

runtime::Task<std::expected<TextAnswer, ApiError>> Api::send_text_form(std::string path,
                                                                       std::optional<std::string> if_none_match,
                                                                       std::size_t limit) {
  net::Headers extra;
  if (if_none_match) extra.push_back({"if-none-match", *if_none_match});
  // No upload marker, a 304 accepted, and the caller's limit in place of the 4 MiB default.
  RoutineCall call{"GET", std::move(path), {}, false, std::move(extra), kTextFormTimeout, true, limit};
  auto answer = co_await routine(std::move(call));
  if (!answer) co_return std::unexpected(answer.error());
  TextAnswer out;
  // Returned with neither body nor tag: the caller goes on with the ones it holds.
  if (answer->status == 304) {
    out.not_modified = true;
    co_return out;
  }
  // Text that is not valid UTF-8 fails as a whole rather than being passed on in part.
  if (answer->body.size() > limit || !text::is_valid_utf8(answer->body)) co_return std::unexpected(ApiError::unexpected());
  out.body = std::move(answer->body);
  auto etag = net::find_header(answer->headers, "etag");
  // The caller may send this tag back as a request header, so one that is not visible text or
  // holds a tab is left out. The body still counts.
  if (etag && visible_header_text(*etag) && etag->find('\t') == std::string::npos) out.etag = std::move(etag);
  co_return out;
}

// Skips routine so that a 401 ends the call instead of invalidating the token and sending again.
// It needs a token, so it has to run while the token source can still give one.
runtime::Task<std::expected<void, ApiError>> Api::site_sign_out() {
  auto token = co_await bearer_token();
  // No token to be had (signed out, or its refresh failed): nothing to tell the site, quietly.
  if (!token) co_return std::unexpected(ApiError::signed_out());
  auto origin = co_await site_base();
  auto req = site_request("POST", origin + std::string(endpoints::kSignOut), *token, std::nullopt, false);
  // Bounds the POST alone; a probe that site_base may run first has its own limit.
  req.timeout = kSignOutTimeout;
  auto r = co_await status_only(std::move(req));
  co_return r;
}

// Treats 401 and 403 like other refusals: 204 is success, 404 becomes an Http error with status
// 404.
runtime::Task<std::expected<void, ApiError>> Api::status_only(net::Request req) {
  auto url = req.url;
  auto opened = co_await http_->open(std::move(req));
  if (!opened) co_return std::unexpected(transport(opened.error(), url));
  int status = (*opened)->status();
  if (!is_success(status)) co_return std::unexpected(ApiError::http(status_code(status)));
  co_return std::expected<void, ApiError>();
}

runtime::Task<std::expected<json::Json, ApiError>> Api::send_value(std::string method, std::string path, Body body,
                                                                  std::optional<std::chrono::milliseconds> timeout) {
  auto r = co_await send_typed<json::Json>(std::move(method), std::move(path), std::move(body), timeout);
  co_return r;
}

runtime::Task<std::expected<std::optional<json::Json>, ApiError>> Api::send_value_cs(std::string path) {
  auto r = co_await send_value("GET", std::move(path));
  if (!r) co_return std::unexpected(r.error());
  // decode_reply reads an empty body as null, so both cases arrive here; a body that fails to
  // decode was already returned as an error.
  if (r->is_null()) co_return std::optional<json::Json>();
  co_return std::optional<json::Json>(std::move(*r));
}

runtime::Task<std::expected<std::unique_ptr<net::ResponseStream>, ApiError>> Api::send_raw(
    std::string method, std::string path, Body body, std::optional<std::chrono::milliseconds> timeout, bool streamed) {
  if (!path.starts_with('/')) co_return std::unexpected(ApiError::unexpected());
  std::optional<std::string> text;
  if (body) text = json::write_compact(*body);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto token = co_await bearer_token();
    if (!token) co_return std::unexpected(token.error());
    auto origin = co_await site_base();
    // method, path and text are not moved, because a second pass needs them again.
    auto req = site_request(method, origin + path, *token, text, false);
    req.timeout = timeout;
    // Lets a slow stream live: at least 1 byte in 60 s by default, instead of 16 bytes in 30 s.
    if (streamed) req.stall = limits_.stream_stall;
    auto url = req.url;
    auto opened = co_await http_->open(std::move(req));
    if (!opened) co_return std::unexpected(transport(opened.error(), url));
    if ((*opened)->status() == 401 && attempt == 0) {
      opened->reset();
      co_await tokens_->invalidate_access_token();
      continue;
    }
    // Hands over ownership of the stream with whatever status it has, a second 401 included, so
    // the caller must check the status itself.
    co_return std::move(*opened);
  }
  co_return std::unexpected(ApiError::signed_out());
}

// Asks for no token, so a report can be sent while signed out.
runtime::Task<std::expected<void, ApiError>> Api::post_report(std::string path, json::Json body) {
  if (!path.starts_with('/')) co_return std::unexpected(ApiError::unexpected());
  auto origin = co_await site_base();
  net::Request req;
  req.method = "POST";
  req.url = origin + path;
  req.headers = {{"content-type", "application/json"}};
  req.body = json::write_compact(body);
  req.timeout = kReportTimeout;
  auto r = co_await status_only(std::move(req));
  co_return r;
}

runtime::Task<std::expected<Me, ApiError>> Api::me() {
  auto r = co_await send_typed<Me>("GET", std::string(endpoints::kMe), {}, limits_.short_read);
  co_return r;
}

// Both forms use the same path: POST starts a refresh, GET only reads its state.
runtime::Task<std::expected<RefreshState, ApiError>> Api::refresh(bool start) {
  auto r = co_await send_typed<RefreshState>(start ? "POST" : "GET", std::string(endpoints::kRefresh));
  co_return r;
}

runtime::Task<std::expected<std::optional<std::vector<ServerMoment>>, ApiError>> Api::fetch_moments(std::string match_id) {
  using Result = std::optional<std::vector<ServerMoment>>;
  auto r = co_await send_typed<MomentsState>("GET", endpoints::moments(match_id));
  if (!r) {
    // An engaged but empty list, which callers can tell from the disengaged result below: 404
    // means there are no moments, any state but "ready" means they are not finished.
    if (r.error().kind == ApiError::Kind::Http && r.error().status == 404) co_return Result(std::vector<ServerMoment>());
    co_return std::unexpected(r.error());
  }
  if (r->state != "ready") co_return Result();
  co_return Result(std::move(r->moments));
}

runtime::Task<std::expected<ClipRequests, ApiError>> Api::clip_requests() {
  auto r = co_await send_typed<ClipRequests>("GET", std::string(endpoints::kClipRequests));
  co_return r;
}

runtime::Task<std::expected<GameEnded, ApiError>> Api::game_ended(json::Json report) {
  auto r = co_await send_typed<GameEnded>("POST", std::string(endpoints::kGameEnded), std::move(report));
  co_return r;
}

runtime::Task<std::expected<MatchLink, ApiError>> Api::complete_replay(json::Json completion) {
  auto r = co_await send_typed<MatchLink>("POST", std::string(endpoints::kReplaysComplete), std::move(completion));
  co_return r;
}

runtime::Task<std::expected<RecordingState, ApiError>> Api::claim_recording(json::Json manifest) {
  auto r = co_await send_typed<RecordingState>("POST", std::string(endpoints::kRecordings), std::move(manifest));
  co_return r;
}

runtime::Task<std::expected<ClipSlot, ApiError>> Api::create_clip(ClipUpload clip) {
  // Writing and parsing again turns the encoded clip into the Json that send_typed takes; if that
  // fails, the call ends before anything is sent.
  auto body = json::parse(json::write_compact(clip_upload_json(clip)));
  if (!body) co_return std::unexpected(ApiError::unexpected());
  auto r = co_await send_typed<ClipSlot>("POST", std::string(endpoints::kClips), std::move(*body));
  co_return r;
}

runtime::Task<std::expected<Ticket, ApiError>> Api::claim_replay(ReplayUpload replay) {
  auto r = co_await send_typed<Ticket>("POST", std::string(endpoints::kReplays), json_body(replay));
  co_return r;
}

runtime::Task<std::expected<std::optional<json::Json>, ApiError>> Api::champ_select_build(std::string kind, std::string key,
                                                                                           std::string value,
                                                                                           std::string role,
                                                                                           std::string rank) {
  // An empty optional means the site has no build for these values, which is not an error.
  auto r = co_await send_value_cs(endpoints::champ_select(kind, key, value, role, rank));
  co_return r;
}

std::shared_ptr<Api> make_api(const platform::System& system, std::shared_ptr<TokenSource> tokens,
                              runtime::Clock& clock) {
  return std::make_shared<Api>(site_origins(system), std::move(tokens), clock, site_trust(system));
}

runtime::TaskHandle start_origin_choice(runtime::Executor ex, std::shared_ptr<Api> api) {
  // The lambda takes api as a parameter, not a capture: the closure is gone after this statement,
  // while a parameter is kept in the coroutine frame until the task ends. Calling choose_origin
  // directly probes even with a single origin or a fresh choice, unlike site_base.
  auto pass = [](std::shared_ptr<Api> api) -> runtime::Task<void> { co_await api->choose_origin(); }(std::move(api));
  return runtime::spawn(std::move(ex), "site origin choice", std::move(pass));
}

}  // namespace tvl::api
