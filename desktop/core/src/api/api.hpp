#pragma once
// The one road to the site: the HTTP client every site call and storage upload goes through, the
// candidate origins with the chosen one, and the request routine that turns every answer into the
// decoded value or one ApiError.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/claims.hpp"
#include "api/error.hpp"
#include "api/records.hpp"
#include "api/token.hpp"
#include "json/record.hpp"
#include "net/http.hpp"
#include "platform/system.hpp"
#include "runtime/clock.hpp"
#include "runtime/locked.hpp"

namespace tvl::api {

inline constexpr std::chrono::milliseconds kRequestTimeout{600'000};
inline constexpr std::chrono::milliseconds kConnectTimeout{15'000};
inline constexpr std::chrono::milliseconds kHealthTimeout{5'000};
inline constexpr std::chrono::milliseconds kReportTimeout{15'000};
inline constexpr std::chrono::milliseconds kSignOutTimeout{3'000};
inline constexpr std::chrono::milliseconds kTextFormTimeout{20'000};
// The account and home reads a sign-in waits for: as short as the other small reads.
inline constexpr std::chrono::milliseconds kShortReadTimeout{20'000};
// A site request that moves fewer bytes than this for this long ends, so a hung or trickling
// answer is given up within a minute rather than at the whole-request limit.
inline constexpr net::StallBound kSiteStall{16, std::chrono::seconds(30)};
// A streamed answer (the coach's) may bring a short event every few seconds: it ends only when
// nothing at all comes for this long.
inline constexpr net::StallBound kStreamStall{1, std::chrono::seconds(60)};

// The most a site document (a JSON answer) may hold: the transfer of a longer one ends at this
// length and the call answers it as unexpected, so no answer takes more memory than this.
inline constexpr std::uint64_t kDocumentLimit = std::uint64_t{4} << 20;

// The bounds of the site client's requests (tests lower them).
struct ApiLimits {
  std::chrono::milliseconds request = kRequestTimeout;
  std::chrono::milliseconds connect = kConnectTimeout;
  net::StallBound stall = kSiteStall;
  net::StallBound stream_stall = kStreamStall;
  std::chrono::milliseconds short_read = kShortReadTimeout;
};

// What the program calls itself to the site and the update host: "QuellforDesktop/<version>".
std::string user_agent();
// A chosen origin is trusted this long before the next request probes again.
inline constexpr std::int64_t kChoiceFreshS = 10'800;
// Storage bodies go out in pieces of at most this size.
inline constexpr std::size_t kUploadChunk = 65'536;
inline constexpr std::uint64_t kPartRate = 3'000'000;

// A JSON request body (objects keep their members in ascending key order).
using Body = std::optional<json::Json>;

template <class T>
json::Json json_body(const T& record) {
  auto j = json::parse(json::write_compact(json::encode(record)));
  return j ? *j : json::Json();
}

// Reads a 2xx answer body as `T`; an empty body reads as null. A failure is `Unexpected`.
template <class T>
std::expected<T, ApiError> decode_reply(std::string_view body) {
  auto v = json::decode_text<T>(body.empty() ? std::string_view("null") : body);
  if (!v) return std::unexpected(ApiError::unexpected());
  return std::move(*v);
}

// A text answer that may be "not modified" (304) against the entity tag the caller holds.
struct TextAnswer {
  bool not_modified = false;
  std::string body;
  std::optional<std::string> etag;  // when it is visible ASCII
};

class Api {
 public:
  // `trust` adds the roots of a non-production site (and its storage) to the system's.
  Api(std::vector<std::string> origins, std::shared_ptr<TokenSource> tokens, runtime::Clock& clock,
      net::Trust trust = net::Trust::system(), ApiLimits limits = {});
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  const std::vector<std::string>& origins() const { return origins_; }
  const ApiLimits& limits() const { return limits_; }
  net::HttpClient& http() { return *http_; }

  // --- origin choice ---
  // The chosen origin as it stands; never probes.
  std::string site_origin() const;
  // The origin the next request goes to; probes first when the choice is missing or stale and
  // there are two or more candidates.
  runtime::Task<std::string> site_base();
  // One probe pass over the candidates in order; records and answers the chosen origin.
  runtime::Task<std::string> choose_origin();

  // --- request routine ---
  runtime::Task<std::expected<std::string, ApiError>> bearer_token();

  // `timeout` replaces the whole-request limit for this call.
  template <class T>
  runtime::Task<std::expected<T, ApiError>> send_typed(std::string method, std::string path, Body body = {},
                                                       std::optional<std::chrono::milliseconds> timeout = {}) {
    auto text = co_await send_text(std::move(method), std::move(path), std::move(body), timeout);
    if (!text) co_return std::unexpected(text.error());
    co_return decode_reply<T>(*text);
  }
  runtime::Task<std::expected<json::Json, ApiError>> send_value(std::string method, std::string path, Body body = {},
                                                                std::optional<std::chrono::milliseconds> timeout = {});
  // A GET whose empty or null answer means "nothing".
  runtime::Task<std::expected<std::optional<json::Json>, ApiError>> send_value_cs(std::string path);
  // The answer as received (status, headers, body unread), whatever its status. A `streamed`
  // answer is held to the stream's stall rule rather than the site's.
  runtime::Task<std::expected<std::unique_ptr<net::ResponseStream>, ApiError>> send_raw(
      std::string method, std::string path, Body body = {}, std::optional<std::chrono::milliseconds> timeout = {},
      bool streamed = false);
  // A GET answered as text (at most `limit` bytes of UTF-8), with "if-none-match" when given;
  // 20 s, no upload marker.
  runtime::Task<std::expected<TextAnswer, ApiError>> send_text_form(std::string path,
                                                                    std::optional<std::string> if_none_match,
                                                                    std::size_t limit);
  // The site's end of a sign-out: one POST with the access token, 3 s, never retried.
  runtime::Task<std::expected<void, ApiError>> site_sign_out();
  // An unauthenticated diagnostics report.
  runtime::Task<std::expected<void, ApiError>> post_report(std::string path, json::Json body);

  // --- endpoints ---
  // The account, within the short-read limit.
  runtime::Task<std::expected<Me, ApiError>> me();
  runtime::Task<std::expected<RefreshState, ApiError>> refresh(bool start);
  // The decoded moments when the site has finished them (an empty list for a 404), else nothing.
  runtime::Task<std::expected<std::optional<std::vector<ServerMoment>>, ApiError>> fetch_moments(std::string match_id);
  runtime::Task<std::expected<ClipRequests, ApiError>> clip_requests();
  runtime::Task<std::expected<GameEnded, ApiError>> game_ended(json::Json report);
  runtime::Task<std::expected<MatchLink, ApiError>> complete_replay(json::Json completion);
  runtime::Task<std::expected<RecordingState, ApiError>> claim_recording(json::Json manifest);
  runtime::Task<std::expected<ClipSlot, ApiError>> create_clip(ClipUpload clip);
  runtime::Task<std::expected<Ticket, ApiError>> claim_replay(ReplayUpload replay);
  runtime::Task<std::expected<std::optional<json::Json>, ApiError>> champ_select_build(std::string kind, std::string key,
                                                                                       std::string value, std::string role,
                                                                                       std::string rank);

  // --- storage uploads (no access token; the signed URL is the whole authority) ---
  runtime::Task<std::expected<void, ApiError>> put_file(std::string url, std::filesystem::path file,
                                                        std::string content_type);
  runtime::Task<std::expected<void, ApiError>> put_paced(std::string url, std::filesystem::path file,
                                                         std::string content_type, std::uint64_t rate,
                                                         net::Headers extra);
  runtime::Task<std::expected<void, ApiError>> put_file_paced(std::string url, std::filesystem::path file,
                                                              std::optional<std::uint64_t> rate);
  runtime::Task<std::expected<void, ApiError>> put_part(std::string url, std::filesystem::path file,
                                                        std::string sha256_hex);

 private:
  struct Choice {
    std::string origin;
    std::uint64_t time = 0;  // Unix seconds of the last probe pass; 0: no valid choice
  };

  struct RoutineCall {
    std::string method;
    std::string path;
    std::optional<std::string> body;  // JSON text
    bool upload_marker = true;
    net::Headers extra;
    std::optional<std::chrono::milliseconds> timeout;
    bool not_modified_ok = false;  // a 304 is an answer, not an error
    std::uint64_t max_body = kDocumentLimit;  // a longer 2xx body is an unexpected answer
  };
  struct RoutineAnswer {
    int status = 0;
    net::Headers headers;
    std::string body;
  };
  // The request routine: token, origin, one retry after a 401, every other failure one ApiError.
  runtime::Task<std::expected<RoutineAnswer, ApiError>> routine(RoutineCall call);
  // The routine's 2xx body.
  runtime::Task<std::expected<std::string, ApiError>> send_text(std::string method, std::string path, Body body,
                                                                std::optional<std::chrono::milliseconds> timeout);
  runtime::Task<bool> probe(std::string origin);
  // Sends without reading the answer: a 2xx status is success, any other `Http`.
  runtime::Task<std::expected<void, ApiError>> status_only(net::Request req);
  runtime::Task<std::expected<void, ApiError>> put_streamed(std::string url, std::filesystem::path file,
                                                            std::string content_type, std::optional<std::uint64_t> rate,
                                                            net::Headers extra);

  std::vector<std::string> origins_;
  ApiLimits limits_;
  std::shared_ptr<TokenSource> tokens_;
  runtime::Clock& clock_;
  std::unique_ptr<net::HttpClient> http_;
  runtime::Locked<Choice> choice_;
};

// The site client as setup builds it: the origins of TVL_SITE_URL (else the built-in pair) and the
// extra roots of TVL_SITE_CA_FILE.
std::shared_ptr<Api> make_api(const platform::System& system, std::shared_ptr<TokenSource> tokens,
                              runtime::Clock& clock);

// Setup's start-up pass: one origin choice, then the task ends.
runtime::TaskHandle start_origin_choice(runtime::Executor ex, std::shared_ptr<Api> api);

}  // namespace tvl::api
