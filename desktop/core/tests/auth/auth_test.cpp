/*
 * Runs a real Auth against a scripted HTTP peer on loopback, an in-memory credential store and a
 * test event loop with its own clock. A test first scripts the peer's answers and seeds the store,
 * then runs or spawns an Auth coroutine on the loop, and at the end compares the result with the
 * stored entry, the requests the peer recorded and the captured log. For browser sign-ins, a
 * recording link opener receives the authorize address, and a coroutine on the same loop connects
 * to the port named in its redirect to play the returning browser. One test forks a child under
 * another user to reach the listener from outside.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "auth/auth.hpp"
#include "auth/loopback.hpp"
#include "auth/pkce.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "support/fake_peer.hpp"
#include "support/other_user.hpp"
#include "support/process.hpp"
#include "support/loop.hpp"
#include "support/memory_credential_store.hpp"
#include "support/recording_link_opener.hpp"
#include "support/case_name.hpp"

namespace tvl::auth {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Each Auth here is built with this key, and the tests expect it back unchanged in the apikey
// header.
constexpr const char* kKey = "pk-test-key";
constexpr const char* kTokenPath = "/auth/v1/token";

// Builds a complete token answer. The user object with an id has to be there: TokenAnswers shows
// that an answer without it is refused.
std::string token_body(std::string_view access, std::string_view refresh, std::int64_t expires_in = 3600) {
  return json::write_compact(json::Json{{"access_token", access},
                                        {"refresh_token", refresh},
                                        {"expires_in", expires_in},
                                        {"user", {{"id", "user-1"}}}});
}

// With the empty default body an error answer yields no code, so the expected error text ends in a
// space after the status, as in "auth server answered HTTP 502 ".
test::FakePeer::Route answer(int status, std::string body = {}) {
  test::FakePeer::Route r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The lifetime decides whether a later step refreshes: the default 3600 s stays fresh through
// these tests, 120 lets a test cross the 60 s margin, and 0 gives a token that is stale at once.
test::FakePeer::Route tokens(std::string_view access, std::string_view refresh, std::int64_t expires_in = 3600) {
  return answer(200, token_body(access, refresh, expires_in));
}

// A port that was free a moment ago, for tests that need the same port twice.
std::uint16_t free_port() {
  // Port 0 makes the system pick a port. The acceptor closes on return, so nothing holds the port
  // and the caller can bind it.
  asio::io_context ctx;
  tcp::acceptor a(ctx, {asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

// Fixture with a signed-out Auth and an empty store. Member order matters: auth is built from
// peer, os and loop, so it is declared after them, and it is destroyed before them.
class AuthTest : public testing::Test {
 protected:
  test::Loop loop;
  test::FakePeer peer;
  // Shared with the token store inside Auth, so a test can read, seed or break the entries while
  // Auth uses them, and they outlive an Auth that a test replaces.
  std::shared_ptr<test::MemoryCredentialStore> os = std::make_shared<test::MemoryCredentialStore>();
  log::Capture capture;
  std::unique_ptr<Auth> auth = make(0);

  // The two extra slashes check that the base address is trimmed: the tests expect paths such as
  // "/auth/v1/token" and an authorize address that starts with peer.url() and a single slash. With
  // port 0 the system picks the listener's port, and a test has to read it from the redirect.
  std::unique_ptr<Auth> make(std::uint16_t port) {
    return std::make_unique<Auth>(peer.url() + "//", kKey, std::make_unique<CredentialTokenStore>(os), port,
                                  loop.clock);
  }
  // Reads the store directly and not through Auth, so it shows what was really saved; nullopt
  // means there is no entry.
  std::optional<std::string> entry() const { return os->peek(kCredentialService, kCredentialAccount); }
  // Plants a refresh token as if left by an earlier run. Auth is not told and finds it when it
  // next needs one.
  void store(std::string token) { os->put(kCredentialService, kCredentialAccount, std::move(token)); }
  // Counts from the start of the test, so a test that loops over several statuses compares against
  // the count taken before each round.
  std::size_t token_requests() const { return peer.requests_to(kTokenPath).size(); }
  std::expected<std::string, SignInError> step() { return loop.run(auth->access_token_step()); }
  // Folds both outcomes into one string. The "token:" prefix keeps a token from being taken for an
  // error text.
  std::string step_text() {
    auto r = step();
    return r ? "token:" + *r : r.error().text();
  }
  // No secret of the test appears in any log line.
  void expect_no_secret_logged(std::initializer_list<std::string_view> secrets) {
    auto text = capture.text();
    for (auto s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << s;
  }
};

// One answer of the token endpoint and what refresh_tokens must make of it. The result field holds
// either outcome, since a case expects just one of them.
struct AnswerCase {
  const char* name;
  int status;
  std::string body;
  std::string result;          // the token, or the error text
  std::int64_t expires_in_s;   // expected expires_at - now; -1: the fixed value 123; 0: none
};
using tvl::test::PrintTo;

// Every case gets its own fixture, which is why the test can demand exactly one recorded request.
class TokenAnswers : public AuthTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(TokenAnswers, AreReadStrictly) {
  const auto& c = GetParam();
  peer.route("POST", kTokenPath, answer(c.status, c.body));
  auto r = loop.run(auth->refresh_tokens("rt-0"));
  // Fatal on mismatch, so the expiry check below runs on the expected outcome.
  ASSERT_EQ(r ? r->access_token : r.error().text(), c.result);
  if (r) {
    std::int64_t now = loop.clock.unix_seconds();
    // Maps the case's marker to an absolute time: -1 gives 123, 0 gives 0 for no known expiry, and
    // 3600 gives now + 3600. The time is read after the call, so equality relies on the test clock
    // standing still meanwhile.
    EXPECT_EQ(r->expires_at, c.expires_in_s == -1 ? 123 : c.expires_in_s == 0 ? 0 : now + c.expires_in_s);
  }
  auto sent = peer.requests_to(kTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].query, "grant_type=refresh_token");
  EXPECT_EQ(sent[0].header("apikey"), kKey);
  // A refresh identifies itself by the key header and the token in the body; no bearer header may
  // go with it.
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
  EXPECT_EQ(json::parse(sent[0].body).value(), (json::Json{{"refresh_token", "rt-0"}}));
}

// The valid user part. Cases that include it and still fail do so for the one flaw they name.
const std::string kUser = R"("user":{"id":"u"})";
// Pins the order in which fields are judged. An absolute expires_at of 123 beats expires_in 3600;
// an empty error_code falls through to error, giving "invalid"; an error body that is not JSON
// leaves the code empty, hence the trailing space after 500. The last case is valid JSON with
// 70,000 bytes of padding, so it is refused for its size alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenAnswers,
    testing::Values(
        AnswerCase{"expires_in", 200, R"({"access_token":"a","refresh_token":"r",)" + kUser + R"(,"expires_in":3600})", "a", 3600},
        AnswerCase{"expires_at_wins", 200,
                   R"({"access_token":"a","refresh_token":"r",)" + kUser + R"(,"expires_at":123,"expires_in":3600})", "a", -1},
        AnswerCase{"no_expiry", 200, R"({"access_token":"a","refresh_token":"r",)" + kUser + "}", "a", 0},
        AnswerCase{"empty_access", 200, R"({"access_token":"","refresh_token":"r",)" + kUser + "}",
                   "unexpected auth response", 0},
        AnswerCase{"no_user", 200, R"({"access_token":"a","refresh_token":"r"})", "unexpected auth response", 0},
        AnswerCase{"user_without_id", 200, R"({"access_token":"a","refresh_token":"r","user":{}})",
                   "unexpected auth response", 0},
        AnswerCase{"fractional", 200, R"({"access_token":"a","refresh_token":"r",)" + kUser + R"(,"expires_in":1.5})",
                   "unexpected auth response", 0},
        AnswerCase{"not_json", 200, "<html>", "unexpected auth response", 0},
        AnswerCase{"error_code_first", 400, R"({"error_code":"bad_grant","error":"invalid"})",
                   "auth server answered HTTP 400 bad_grant", 0},
        AnswerCase{"error_when_no_code", 403, R"({"error_code":"","error":"invalid"})",
                   "auth server answered HTTP 403 invalid", 0},
        AnswerCase{"body_not_json", 500, "oops", "auth server answered HTTP 500 ", 0},
        AnswerCase{"past_the_bound", 200,
                   R"({"access_token":"a","refresh_token":"r",)" + kUser + R"(,"pad":")" + std::string(70'000, 'x') +
                       R"("})",
                   "unexpected auth response", 0}),
    tvl::test::NameOfCase{});

// Nothing listens on the port, so the connection itself fails. The error must say so without
// repeating the request's path, since this text can be shown or logged.
TEST_F(AuthTest, UnreachableServiceIsReportedWithoutTheAddress) {
  Auth nowhere("http://127.0.0.1:" + std::to_string(free_port()), kKey, std::make_unique<CredentialTokenStore>(os), 0,
               loop.clock);
  auto r = loop.run(nowhere.refresh_tokens("rt"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("auth server unreachable: ")) << r.error().text();
  EXPECT_EQ(r.error().text().find("/auth/v1/token"), std::string::npos) << r.error().text();
}

TEST_F(AuthTest, TokenIsReusedUntilSixtySecondsBeforeExpiry) {
  store("rt-0");
  // The answers are served in order, so the token returned tells which request it came from. With
  // 120 s of life, the token has 61 s left after 59 s and is reused; one second later it has 60 s
  // left and is replaced. The margin is therefore inclusive.
  peer.sequence("POST", kTokenPath, {tokens("at-1", "rt-1", 120), tokens("at-2", "rt-2", 120)});
  EXPECT_EQ(step_text(), "token:at-1");
  EXPECT_EQ(entry(), "rt-1");
  loop.clock.advance(59s);  // expires in 61 s
  EXPECT_EQ(step_text(), "token:at-1");
  EXPECT_EQ(token_requests(), 1u);
  loop.clock.advance(1s);  // expires in 60 s
  EXPECT_EQ(step_text(), "token:at-2");
  auto sent = peer.requests_to(kTokenPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[1].body).value()["refresh_token"], "rt-1");  // the session's token
  EXPECT_EQ(entry(), "rt-2");
  expect_no_secret_logged({"at-1", "at-2", "rt-0", "rt-1", "rt-2"});
}

TEST_F(AuthTest, NoSessionAndNoEntryIsSignedOutWithoutARequest) {
  // Uses access_token, whose error carries a signed_out flag beside the text, where
  // access_token_step gives the error as text alone.
  auto r = loop.run(auth->access_token());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().signed_out);
  EXPECT_EQ(r.error().text, "signed out");
  EXPECT_EQ(token_requests(), 0u);
  EXPECT_FALSE(auth->signed_in());
}

// Appends a token or an error text when the call ends. It holds references across a suspension, so
// auth and out must outlive the spawned task.
runtime::Task<void> ask(Auth& auth, std::vector<std::string>& out) {
  auto r = co_await auth.access_token_step();
  out.push_back(r ? *r : r.error().text());
}

TEST_F(AuthTest, FiveCallersOnAStaleSessionShareOneRefresh) {
  store("rt-0");
  // The first answer has no lifetime left, so all five callers find a stale session. The second
  // lasts 3600 s, so a caller resumed after the refresh finds a fresh token. Separate refreshes
  // would make six requests in place of two.
  peer.sequence("POST", kTokenPath, {tokens("at-1", "rt-1", 0), tokens("at-2", "rt-2")});
  EXPECT_EQ(step_text(), "token:at-1");  // no expiry: stale at once
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) loop.spawn(ask(*auth, got));
  // The answers travel over real sockets, so one settle may not be enough. The bound makes a lost
  // caller fail the comparison below and not hang the test.
  for (int i = 0; i < 1000 && got.size() < 5; ++i) loop.settle();
  EXPECT_EQ(got, std::vector<std::string>(5, "at-2"));
  EXPECT_EQ(token_requests(), 2u);
}

TEST_F(AuthTest, RefusedRefreshSignsOutEverywhere) {
  // Both rounds use the same Auth. The first leaves it signed out, so the second also shows that a
  // newly stored token is picked up again.
  for (int status : {400, 401}) {
    store("rt-0");
    peer.route("POST", kTokenPath, answer(status, R"({"error_code":"refresh_token_not_found"})"));
    auto r = loop.run(auth->access_token());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().signed_out);
    EXPECT_EQ(entry(), std::nullopt);
    EXPECT_FALSE(auth->signed_in());
    EXPECT_FALSE(loop.run(auth->has_session()));
    auto warned = capture.named("refresh refused, signing out");
    ASSERT_FALSE(warned.empty());
    // The capture keeps the lines of both rounds, so the last one belongs to the current status.
    EXPECT_EQ(warned.back().field("status"), std::to_string(status));
    EXPECT_EQ(warned.back().field("code"), "refresh_token_not_found");
  }
  expect_no_secret_logged({"rt-0"});
}

TEST_F(AuthTest, ServerFailureKeepsTheSession) {
  store("rt-0");
  peer.sequence("POST", kTokenPath, {tokens("at-1", "rt-1"), answer(502), tokens("at-2", "rt-2")});
  EXPECT_EQ(step_text(), "token:at-1");
  // Drops the access token although it has most of its hour left, so the next call must refresh
  // and meets the 502.
  loop.run(auth->invalidate_access_token());
  auto r = loop.run(auth->access_token());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().signed_out);
  EXPECT_EQ(r.error().text, "auth server answered HTTP 502 ");
  EXPECT_TRUE(loop.run(auth->has_session()));
  EXPECT_EQ(entry(), "rt-1");
  loop.advance(5s);  // the service's own failure puts the next refresh off for a pause
  EXPECT_EQ(step_text(), "token:at-2");  // then the call tries again with the session's token
  // The failed refresh did not use up rt-1: the retry sends the same token again.
  EXPECT_EQ(json::parse(peer.requests_to(kTokenPath).back().body).value()["refresh_token"], "rt-1");
}

// A refresh the service puts off, by its rate limit or a failure of its own, signs no one out:
// the stored token stays, the service is asked again after a pause that doubles, never at every
// call in between, and the member is signed in once it answers.
TEST_F(AuthTest, ARefreshPutOffTwiceIsAskedAgainLaterAndTheMemberStaysSignedIn) {
  for (int status : {429, 503}) {
    SCOPED_TRACE(status);
    // A new Auth for each status, so neither the session nor the pause of the first round carries
    // over.
    auth = make(0);
    store("rt-0");
    peer.sequence("POST", kTokenPath, {answer(status), answer(status), tokens("at-1", "rt-1")});
    const auto before = token_requests();
    const auto put_off = "auth server answered HTTP " + std::to_string(status) + " ";
    // The timeline: a request at 0 s starts a 5 s pause, and the one at 5 s starts a 10 s pause.
    // The call at 10 s therefore asks nothing, and the one at 15 s succeeds. A call within a pause
    // repeats the last error, so the text alone can't tell whether a request was made; the counts
    // do.
    EXPECT_EQ(step_text(), put_off);
    EXPECT_EQ(step_text(), put_off);  // within the pause: no request
    EXPECT_EQ(token_requests(), before + 1);
    EXPECT_EQ(entry(), "rt-0");
    EXPECT_TRUE(auth->signed_in());
    loop.advance(5s);
    EXPECT_EQ(step_text(), put_off);
    loop.advance(5s);  // half the doubled pause
    EXPECT_EQ(step_text(), put_off);
    EXPECT_EQ(token_requests(), before + 2);
    loop.advance(5s);
    EXPECT_EQ(step_text(), "token:at-1");
    EXPECT_EQ(token_requests(), before + 3);
    EXPECT_EQ(entry(), "rt-1");
    EXPECT_TRUE(auth->signed_in());
  }
  EXPECT_TRUE(capture.named("refresh refused, signing out").empty());
  // Two refusals by the service in each of two rounds make four lines; calls answered within a
  // pause log nothing.
  EXPECT_EQ(capture.named("refresh put off by the service, asked again later").size(), 4u);
}

TEST_F(AuthTest, InvalidateWithoutSessionDoesNothing) {
  loop.run(auth->invalidate_access_token());
  EXPECT_FALSE(loop.run(auth->has_session()));
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(AuthTest, RotatedTokenThatCannotBeSavedStaysForThisRunAndIsSavedLater) {
  store("rt-0");
  peer.sequence("POST", kTokenPath, {tokens("at-1", "rt-1")});
  // Every save fails until the test resets this. The service has already replaced rt-0 by then, so
  // rt-1 exists in memory alone and must not be dropped.
  os->fail_set = platform::CredentialError{platform::CredentialError::Kind::PlatformFailure, "bus hiccup"};
  EXPECT_EQ(step_text(), "token:at-1");
  EXPECT_EQ(entry(), "rt-0");
  EXPECT_EQ(step_text(), "token:at-1");  // still failing: no second warning
  EXPECT_EQ(capture.named("refresh token not saved, kept in memory").size(), 1u);
  os->fail_set.reset();
  // The access token is still fresh, so this step makes no request, yet it retries the pending
  // save: the entry changes while the request count stays at one.
  EXPECT_EQ(step_text(), "token:at-1");
  EXPECT_EQ(entry(), "rt-1");
  EXPECT_EQ(token_requests(), 1u);
  expect_no_secret_logged({"at-1", "rt-0", "rt-1"});
}

TEST_F(AuthTest, SignOutTellsTheServiceOnlyWithASession) {
  store("rt-0");
  // There is a stored token but no access token to authorize a logout request with, so only the
  // entry is removed.
  loop.run(auth->sign_out());
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_TRUE(peer.requests_to("/auth/v1/logout").empty());

  store("rt-0");
  peer.route("POST", kTokenPath, tokens("at-1", "rt-1"));
  EXPECT_EQ(step_text(), "token:at-1");
  // Now a session exists. No answer is scripted for the logout path, and the local state is
  // cleared all the same.
  loop.run(auth->sign_out());
  auto sent = peer.requests_to("/auth/v1/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "scope=local");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer at-1");
  EXPECT_EQ(sent[0].header("apikey"), kKey);
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_FALSE(loop.run(auth->has_session()));
}

// Plays the browser coming back: a GET of `target` on the listener, answering what it read.
runtime::Task<void> browse(std::uint16_t port, std::string target, std::string& answer) {
  // Runs on the executor of the coroutine itself, the same loop that serves the listener, so
  // neither side may block.
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
  // Reads until the connection ends. as_tuple hands back the end of file as a value; without it
  // the normal end of an answer would throw.
  auto [ec, n] = co_await asio::async_read(socket, asio::dynamic_buffer(answer), asio::as_tuple(asio::use_awaitable));
  (void)ec;
  (void)n;
}

// The parts of an authorize address that the tests check or need to come back, with the port taken
// from the redirect.
struct Opened {
  std::string provider, method, challenge, redirect;
  std::uint16_t port = 0;
};
Opened read_authorize(const std::string& address) {
  auto q = address.substr(address.find('?') + 1);
  Opened o{query_param(q, "provider").value_or(""), query_param(q, "code_challenge_method").value_or(""),
           query_param(q, "code_challenge").value_or(""), query_param(q, "redirect_to").value_or("")};
  auto after_host = o.redirect.substr(std::string("http://127.0.0.1:").size());
  o.port = static_cast<std::uint16_t>(std::stoi(after_host.substr(0, after_host.find('/'))));
  return o;
}

// The browser of the tests: comes back to the redirect address with `extra` appended (and
// first asks for an icon), recording the listener's answers.
struct Browser {
  test::RecordingLinkOpener opener;
  // Slot 0 takes the answer to the icon request and slot 1 the answer to the callback. Both must
  // exist beforehand, as visit writes to them by index.
  std::vector<std::string> answers{"", ""};

  Browser(test::Loop& loop, std::string extra) {
    // Captures this, and the spawned visit refers to answers, so a Browser must stay in place
    // until the sign-in has ended. The visit is spawned, not run, because the opener is called
    // from a sign-in already running on the loop.
    opener.on_open = [this, &loop, extra](const std::string& address) {
      Opened o = read_authorize(address);
      // The path already ends in the state, so extra is glued to its value: "&code=c" adds a
      // parameter, while "x&code=c" also spoils the state.
      auto path = o.redirect.substr(o.redirect.find("/callback"));
      loop.spawn(visit(o.port, path + extra, answers));
    };
  }
  // Takes port and target by value, so the coroutine keeps its own copy after the temporary string
  // of the caller is gone.
  static runtime::Task<void> visit(std::uint16_t port, std::string target, std::vector<std::string>& answers) {
    // Comes first to show that an unrelated request gets a plain not-found answer and leaves the
    // listener waiting for the callback.
    co_await browse(port, "/favicon.ico", answers[0]);
    co_await browse(port, target, answers[1]);
  }
};

TEST_F(AuthTest, BrowserSignInExchangesTheCodeAndSavesTheSession) {
  peer.route("POST", kTokenPath, tokens("at-new", "rt-new"));
  Browser browser(loop, "&code=the-code");
  auto r = loop.run(auth->sign_in(Provider::Discord, browser.opener));
  ASSERT_TRUE(r) << r.error().text();

  ASSERT_EQ(browser.opener.opened.size(), 1u);
  const std::string& address = browser.opener.opened[0];
  EXPECT_TRUE(address.starts_with(peer.url() + "/auth/v1/authorize?")) << address;
  Opened o = read_authorize(address);
  EXPECT_EQ(o.provider, "discord");
  EXPECT_EQ(o.method, "s256");
  EXPECT_TRUE(o.redirect.starts_with("http://127.0.0.1:" + std::to_string(o.port) + "/callback?state=")) << o.redirect;
  EXPECT_EQ(browser.answers[0], not_found_answer());
  EXPECT_EQ(browser.answers[1], page_answer(true));

  auto sent = peer.requests_to(kTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "grant_type=pkce");
  EXPECT_EQ(sent[0].header("apikey"), kKey);
  auto body = json::parse(sent[0].body).value();
  EXPECT_EQ(body["auth_code"], "the-code");
  std::string verifier = body["code_verifier"];
  // Ties the two halves together: the verifier sent with the code must hash to the challenge sent
  // with the browser, or the service could not match them.
  EXPECT_EQ(pkce_challenge(verifier), o.challenge);
  EXPECT_EQ(body.size(), 2u);

  EXPECT_EQ(entry(), "rt-new");
  EXPECT_TRUE(auth->signed_in());
  // The exchange's token serves at once, which the request count below confirms.
  EXPECT_EQ(step_text(), "token:at-new");
  EXPECT_EQ(token_requests(), 1u);  // no refresh after the sign-in
  expect_no_secret_logged({"at-new", "rt-new", "the-code", verifier, o.challenge});
}

// One way for the browser to come back without a usable code.
struct FailureCase {
  const char* name;
  std::string extra;       // appended to the redirect address by the browser
  std::string text;        // the sign-in's error
};

class SignInFailures : public AuthTest, public testing::WithParamInterface<FailureCase> {};

// Each failure happens before a code is accepted, so the token endpoint is not asked and the older
// stored token survives.
TEST_P(SignInFailures, ShowTheFailurePageAndKeepTheState) {
  store("rt-old");
  Browser browser(loop, GetParam().extra);
  auto r = loop.run(auth->sign_in(Provider::Google, browser.opener));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), GetParam().text);
  EXPECT_EQ(browser.answers[1], page_answer(false));
  EXPECT_EQ(token_requests(), 0u);
  EXPECT_EQ(entry(), "rt-old");
}

// With a wrong state the browser gets the failure page but the sign-in goes on waiting, so it ends
// by its time limit. With the right state, an error or a missing code ends it with its own text.
INSTANTIATE_TEST_SUITE_P(Cases, SignInFailures,
                         testing::Values(FailureCase{"wrong_state", "x&code=c", "sign-in timed out"},
                                         FailureCase{"denied", "&error=access_denied", "sign-in cancelled (access_denied)"},
                                         FailureCase{"no_code", "", "malformed redirect"}),
                         tvl::test::NameOfCase{});

TEST_F(AuthTest, AfterTheCodeFailuresKeepTheState) {
  store("rt-old");
  peer.sequence("POST", kTokenPath, {answer(400, R"({"error_code":"flow_state_expired"})"),
                                     tokens("at-new", "rt-new")});
  Browser first(loop, "&code=c");
  auto r = loop.run(auth->sign_in(Provider::Google, first.opener));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "auth server answered HTTP 400 flow_state_expired");
  // The page still reports success, although the exchange was refused: it answers for the callback
  // and does not depend on what the service says about the code.
  EXPECT_EQ(first.answers[1], page_answer(true));

  // Unlike a rotated token, which is kept in memory when saving fails, a new sign-in that can't be
  // saved fails as a whole: no session begins and rt-old stays.
  os->fail_set = platform::CredentialError{platform::CredentialError::Kind::TooLong, ""};
  Browser second(loop, "&code=c");
  r = loop.run(auth->sign_in(Provider::Google, second.opener));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "keychain write failed: too long");
  EXPECT_EQ(entry(), "rt-old");
  EXPECT_FALSE(loop.run(auth->has_session()));
}

// Leaves out empty while the sign-in waits, so an empty value means it has not ended. The three
// referenced objects must outlive the task.
runtime::Task<void> sign_in_into(Auth& auth, platform::LinkOpener& opener, std::optional<std::string>& out) {
  auto r = co_await auth.sign_in(Provider::Google, opener);
  out = r ? "ok" : r.error().text();
}

// A sign-in left waiting for its callback: where its browser was sent, and its result once it ends.
struct WaitingSignIn {
  // No on_open is set, so nobody comes back until the test calls browse itself.
  test::RecordingLinkOpener browser;
  std::optional<std::string> result;
  Opened opened;
  std::string callback;  // the redirect's path and query
};
// A failed ASSERT returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop as well. Settling lets the sign-in run up to its wait, by which time the browser has been
// sent off.
void start_sign_in(test::Loop& loop, Auth& auth, WaitingSignIn& w) {
  loop.spawn(sign_in_into(auth, w.browser, w.result));
  loop.settle();
  ASSERT_EQ(w.browser.opened.size(), 1u);
  w.opened = read_authorize(w.browser.opened[0]);
  w.callback = w.opened.redirect.substr(w.opened.redirect.find("/callback"));
}

TEST_F(AuthTest, SecondSignInWhileOneWaitsFindsThePortBusy) {
  auto port = free_port();
  // A fixed port makes both sign-ins compete for the same one; with port 0 they would get
  // different ports.
  auth = make(port);
  peer.route("POST", kTokenPath, tokens("at-new", "rt-new"));
  test::RecordingLinkOpener waiting_browser;
  std::optional<std::string> first;
  loop.spawn(sign_in_into(*auth, waiting_browser, first));
  loop.settle();
  ASSERT_EQ(waiting_browser.opened.size(), 1u);

  test::RecordingLinkOpener second_browser;
  auto r = loop.run(auth->sign_in(Provider::Google, second_browser));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "port " + std::to_string(port) + " is busy");
  // The port is claimed before the browser is opened, so a sign-in that can't listen sends nobody
  // to a dead page.
  EXPECT_TRUE(second_browser.opened.empty());

  Opened o = read_authorize(waiting_browser.opened[0]);
  std::string answer;
  // The failed second attempt must not have disturbed the first, which still completes on its own
  // callback.
  loop.run(browse(port, o.redirect.substr(o.redirect.find("/callback")) + "&code=c", answer));
  loop.settle();
  EXPECT_EQ(first, "ok");
}

// A state serves one sign-in: the callback of an earlier one (an old tab, a replay) on the same
// port gets the failure page and ends nothing; the new sign-in's own callback signs in.
TEST_F(AuthTest, AnEarlierSignInsCallbackEndsNothingInTheNext) {
  auto port = free_port();
  auth = make(port);
  peer.route("POST", kTokenPath, tokens("at-new", "rt-new"));
  Browser first(loop, "&code=first");
  ASSERT_TRUE(loop.run(auth->sign_in(Provider::Google, first.opener)));
  Opened old = read_authorize(first.opener.opened.at(0));
  const std::string old_callback = old.redirect.substr(old.redirect.find("/callback"));

  WaitingSignIn next;
  ASSERT_NO_FATAL_FAILURE(start_sign_in(loop, *auth, next));
  // A fresh verifier is made for each sign-in, so the challenges differ.
  EXPECT_NE(next.opened.challenge, old.challenge);
  std::string replayed;
  loop.run(browse(port, old_callback + "&code=replayed", replayed));
  loop.settle();
  EXPECT_EQ(replayed, page_answer(false));
  EXPECT_FALSE(next.result);

  std::string answer;
  loop.run(browse(port, next.callback + "&code=second", answer));
  loop.settle();
  EXPECT_EQ(next.result, "ok");
  auto sent = peer.requests_to(kTokenPath);
  // One exchange for each completed sign-in; the replayed code would have made a third.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[1].body).value()["auth_code"], "second");
}

// A blocking TCP connection to the listener, as another user's program would open it.
int connect_to(std::uint16_t port) {
  // Plain blocking system calls without allocation, as it runs in the forked child. Returns the
  // connected descriptor, or -1 on failure.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  return -1;
}

// Another user who learned the state sends a callback with it, beside 30 connections that send
// nothing: all are closed unread, and the member's own callback signs in at once.
TEST_F(AuthTest, AnotherUsersForgedCallbackAndIdleConnectionsNeitherEndNorDelayTheSignIn) {
  // Switching to another user needs root.
  TVL_SKIP_UNLESS_ROOT();
  peer.route("POST", kTokenPath, tokens("at-new", "rt-new"));
  WaitingSignIn w;
  ASSERT_NO_FATAL_FAILURE(start_sign_in(loop, *auth, w));
  const std::string& callback = w.callback;
  auto& result = w.result;
  // Built before the fork, so the child has the request ready and needs no allocation for it.
  const std::string forged = "GET " + callback + "&code=forged HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto port = w.opened.port;

  // Says "closed" once every connection is in and the forged one was closed without an answer,
  // then holds the idle ones open.
  test::Child other([&] {
    test::become_other_user();
    std::array<int, 30> idle{};  // no allocation: the parent's threads may hold the allocator's lock
    for (auto& conn : idle) conn = connect_to(port);
    int fd = connect_to(port);
    // Each exit code names the step that failed: 1 for connecting or sending, 2 for an answer, 3
    // for reporting, 4 for a connection not closed in time. The parent prints it.
    if (fd < 0 || ::write(fd, forged.data(), forged.size()) != static_cast<ssize_t>(forged.size())) return 1;
    // Without a limit the read would block for good if the listener kept the connection open.
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Closed unread: an end, or a reset for the request left unread; never an answer.
    char c;
    auto n = ::read(fd, &c, 1);
    if (n > 0) return 2;
    if (n < 0 && errno != ECONNRESET) return 4;  // not closed in time
    if (::write(STDOUT_FILENO, "closed\n", 7) != 7) return 3;
    ::pause();
    return 0;
  });
  // The listener lives on the parent's loop, so the parent must keep settling for the child to
  // progress. A child that exits early also ends the wait, so its exit code is reported at once.
  ASSERT_TRUE(test::eventually([&] {
    loop.settle();
    return other.output().find('\n') != std::string::npos || other.wait(0ms).has_value();
  }));
  ASSERT_EQ(other.output(), "closed\n") << "exit " << other.wait(0ms).value_or(-1);
  EXPECT_FALSE(result);

  std::string answer;
  // The zero time budget shows that the idle connections cost the member no waiting on the test
  // clock.
  loop.run(browse(port, callback + "&code=real", answer), 0s);
  ASSERT_TRUE(test::eventually([&] {
    loop.settle();
    return result.has_value();
  }));
  EXPECT_EQ(answer, page_answer(true));
  EXPECT_EQ(result, "ok");
  auto sent = peer.requests_to(kTokenPath);
  // A single exchange, with the member's code: the forged one never reached the service.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body).value()["auth_code"], "real");
}

TEST_F(AuthTest, NoCallbackTimesOutAfterFiveMinutesAndFreesThePort) {
  auto port = free_port();
  auth = make(port);
  test::RecordingLinkOpener browser;  // opens, and nobody comes back
  auto r = loop.run(auth->sign_in(Provider::Google, browser));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "sign-in timed out");
  // Binding the same port again works only once the listener has let go of it.
  EXPECT_TRUE(bind_loopback(loop.executor(), port));
}

// A browser that could not be opened ends the sign-in before any time passes, with the opener's
// reason, and frees the port for the next try.
TEST_F(AuthTest, ABrowserThatDidNotOpenEndsTheSignInAtOnceWithItsReason) {
  auto port = free_port();
  auth = make(port);
  test::RecordingLinkOpener browser;
  browser.fail_with = "xdg-open: no browser found";
  // The zero budget would not cover the callback time limit, so the result has to come from the
  // opener's failure.
  auto r = loop.run(auth->sign_in(Provider::Google, browser), 0s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "browser did not open: xdg-open: no browser found");
  EXPECT_EQ(browser.opened.size(), 1u);
  EXPECT_TRUE(bind_loopback(loop.executor(), port));
  auto warned = capture.named("browser did not open");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("reason"), "xdg-open: no browser found");
}

// Cancelling ends the sign-in that waits, frees its port and leaves the state; a cancel with no
// sign-in waiting leaves the next one alone.
TEST_F(AuthTest, CancelEndsTheWaitingSignInOnly) {
  auto port = free_port();
  auth = make(port);
  store("rt-old");
  // Nothing waits yet. A cancel that was remembered would end the sign-in started next.
  auth->cancel_sign_in();
  WaitingSignIn w;
  ASSERT_NO_FATAL_FAILURE(start_sign_in(loop, *auth, w));
  // Gives a leftover cancel another chance to take effect before the result is checked as still
  // empty.
  loop.settle();
  EXPECT_FALSE(w.result);

  auth->cancel_sign_in();
  loop.settle();
  EXPECT_EQ(w.result, "sign-in cancelled (in the app)");
  EXPECT_TRUE(bind_loopback(loop.executor(), port));
  EXPECT_EQ(token_requests(), 0u);
  EXPECT_EQ(entry(), "rt-old");
}

}  // namespace
}  // namespace tvl::auth
