// The site client against a fake site on 127.0.0.1: bearer token and one retry after a 401, the
// status table, the 429 waits, and the origin choice.
#include <gtest/gtest.h>

#include <atomic>

#include "api/api.hpp"
#include "api/endpoints.hpp"
#include "api/origins.hpp"
#include "log/log.hpp"
#include "support/fake_peer.hpp"
#include "support/fake_system.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/site_rig.hpp"
#include "support/case_name.hpp"

namespace tvl::api {
namespace {

using Route = test::FakePeer::Route;

// Fills in only the status and the body. The other members keep Route's defaults, so a test that
// wants headers or a cut connection sets them on the returned value before handing it to the fake.
Route answer(int status, std::string body = "") {
  Route r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
Route ok(std::string body) { return answer(200, std::move(body)); }


// The script holds a 401 and then a 200. The client has to drop the refused token, fetch another
// and send the same request again. The fake numbers its tokens, so token-1 followed by token-2
// proves that the second send did not reuse the first token.
TEST(SiteRequestTest, RetriesOnceAfter401WithAFreshToken) {
  test::SiteRig rig("/");
  // The names are bound to parts of the rig by reference, so the rig has to outlive each use of
  // them.
  auto& [loop, site, tokens, api] = rig;
  site.sequence("GET", "/api/desktop/me", {answer(401), ok(R"({"riotId":"Ana#BR1"})")});

  auto me = loop.run(api.me());
  // ASSERT rather than EXPECT: it ends the test here, before the lines below read a value that is
  // not there.
  ASSERT_TRUE(me.has_value()) << api_error_display(me.error());
  EXPECT_EQ(me->riot_id, "Ana#BR1");
  EXPECT_EQ(tokens->invalidations, 1);
  auto sent = site.requests_to("/api/desktop/me");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer token-1");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer token-2");
  // The retry has to carry the same client headers as the first send, so both requests are checked
  // and not just the last one.
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("user-agent"), "QuellforDesktop/0.1.45");
    EXPECT_EQ(r.header("x-tvl-upload"), "s3");
  }
}

// One row of the status table: what the site answers to a single call, and what the caller, the
// fake and the log must show for it afterwards.
struct StatusCase {
  std::string name;
  std::vector<Route> answers;
  std::string outcome;  // the value as JSON, or the error's text
  // Requests the fake must have received, the retry included: 2 when the first answer is a 401, 1
  // otherwise.
  std::size_t sends;
  std::string warning;  // the warning logged, with its reason
};
using tvl::test::PrintTo;

class SiteStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(SiteStatusTest, MapsTheAnswer) {
  const auto& c = GetParam();
  test::SiteRig rig;
  auto& [loop, site, tokens, api] = rig;
  site.sequence("POST", "/api/desktop/game-ended", c.answers);
  // The capture has to exist before the call runs, as the warning is logged while the call is
  // under way.
  log::Capture logs;

  auto r = loop.run(api.send_value("POST", "/api/desktop/game-ended", json::Json{{"gameId", 1}}));
  // An empty answer is a success with the value null and not an error, which is why the rows for
  // 204 and for an empty 200 expect the text "null".
  EXPECT_EQ(r ? json::write_compact(*r) : api_error_display(r.error()), c.outcome);
  EXPECT_EQ(site.requests_to("/api/desktop/game-ended").size(), c.sends);
  // All warnings are joined into one string. A second warning, or one in a row that expects none,
  // therefore makes the comparison fail. A missing reason still leaves the blank before it:
  // "platform call failed 404 " ends in a space.
  std::string warning;
  for (const auto& e : logs.events())
    if (e.level == log::Level::Warn)
      warning += e.message + " " + e.field("status").value_or("") + " " + e.field("reason").value_or("");
  EXPECT_EQ(warning, c.warning);
}

// The row 401_twice scripts one answer but expects two sends, so it relies on the fake serving its
// last answer again. After a second 401 the call gives up as signed out, while a 403 on the retry
// is reported as the missing link. A 403 is not logged even when it has a reason. A JSON object
// that names a member twice is refused as a whole. The reason "Bad1" is left out of the warning,
// because only short lower-case words are taken from an answer.
INSTANTIATE_TEST_SUITE_P(
    Table, SiteStatusTest,
    testing::Values(
        StatusCase{"ok", {ok(R"({"state":"stored"})")}, R"({"state":"stored"})", 1, ""},
        StatusCase{"no_content", {answer(204)}, "null", 1, ""},
        StatusCase{"empty_200", {ok("")}, "null", 1, ""},
        StatusCase{"not_json", {ok("<html>")}, "unexpected platform response", 1, ""},
        StatusCase{"member_twice", {ok(R"({"a":1,"a":2})")}, "unexpected platform response", 1, ""},
        StatusCase{"401_twice", {answer(401)}, "signed out", 2, ""},
        StatusCase{"401_then_403", {answer(401), answer(403)}, "Riot ID not linked on the site", 2, ""},
        StatusCase{"403", {answer(403, R"({"reason":"x"})")}, "Riot ID not linked on the site", 1, ""},
        StatusCase{"500_reason", {answer(500, R"({"reason":"no_stored_match"})")},
                   "platform answered HTTP 500", 1, "platform call failed 500 no_stored_match"},
        StatusCase{"404_bad_reason", {answer(404, R"({"reason":"Bad1"})")}, "platform answered HTTP 404",
                   1, "platform call failed 404 "}),
    tvl::test::NameOfCase{});

// Without a token no request may go out. The rig is shared by both calls, so the one check at the
// end covers both kinds of token failure.
TEST(SiteRequestTest, SignedOutSendsNothing) {
  test::SiteRig rig;
  auto& [loop, site, tokens, api] = rig;
  // The first member tells the two kinds apart: true means the user is signed out and the text is
  // not shown. False means a token could not be had just now, which is reported as unreachable
  // with the text passed on unchanged, even its trailing blank.
  tokens->failure = TokenFailure{true, ""};
  auto r = loop.run(api.refresh(true));
  ASSERT_FALSE(r);
  EXPECT_EQ(api_error_display(r.error()), "signed out");
  tokens->failure = TokenFailure{false, "auth server answered HTTP 502 "};
  r = loop.run(api.refresh(false));
  EXPECT_EQ(api_error_display(r.error()), "platform unreachable: auth server answered HTTP 502 ");
  EXPECT_TRUE(site.requests().empty());
}

struct LimitCase {
  std::string name;
  // No value means that the answer has no retry-after header at all, which is not the same as a
  // header that cannot be read.
  std::optional<std::string> header;
  std::string body;
  std::uint64_t wait_s;
};

class SiteLimitTest : public testing::TestWithParam<LimitCase> {};

// The wait must be the same in the error given to the caller and in the log line, so both are
// compared with one expected number.
TEST_P(SiteLimitTest, WaitAndLogFields) {
  const auto& c = GetParam();
  test::SiteRig rig;
  auto& [loop, site, tokens, api] = rig;
  Route limited = answer(429, c.body);
  if (c.header) limited.headers.push_back({"retry-after", *c.header});
  site.route("GET", "/api/desktop/refresh", limited);
  log::Capture logs;

  auto r = loop.run(api.refresh(false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ApiError::rate_limited(c.wait_s));
  auto events = logs.named("platform limit reached");
  // Exactly one line for each limited call; the index below also depends on it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, "tvl_desktop::api");
  EXPECT_EQ(events[0].field("status"), "429");
  EXPECT_EQ(events[0].field("path"), "/api/desktop/refresh");
  EXPECT_EQ(events[0].field("wait_s"), std::to_string(c.wait_s));
}

// The wait is held between 5 and 3600 seconds: a header of 2 is raised to 5 and 7200 is lowered to
// 3600. A header that is negative or holds a control byte is passed over and the body is asked,
// giving 120 and 40. A fraction such as 12.5 is not rounded but ignored, and with nothing usable
// the wait is 60.
INSTANTIATE_TEST_SUITE_P(Table, SiteLimitTest,
                         testing::Values(LimitCase{"header_2", "2", "", 5}, LimitCase{"header_7200", "7200", "", 3600},
                                         LimitCase{"header_plus_30", "+30", "", 30},
                                         LimitCase{"header_minus_body_120", "-5", R"({"retryAfterS":120})", 120},
                                         LimitCase{"header_not_visible", "1\x01", R"({"retryAfterS":40})", 40},
                                         LimitCase{"body_fraction", std::nullopt, R"({"retryAfterS":12.5})", 60},
                                         LimitCase{"body_large", std::nullopt, std::string(3000, ' ') + "{}", 60},
                                         LimitCase{"nothing", std::nullopt, "", 60}),
                         tvl::test::NameOfCase{});

// These two forms stay outside the usual status handling. The raw form hands a 429 back as a
// successful result with its status, and the report form turns a 401 into a plain HTTP error.
// Neither logs, invalidates the token or sends again.
TEST(SiteRawTest, RawAndReportForms) {
  test::SiteRig rig;
  auto& [loop, site, tokens, api] = rig;
  site.route("GET", "/api/coach/chips", answer(429, "slow down"));
  site.route("POST", "/api/desktop/diagnostics", answer(401));
  log::Capture logs;

  auto raw = loop.run(api.send_raw("GET", "/api/coach/chips?match=BR1_1", {}, std::chrono::seconds(20)));
  ASSERT_TRUE(raw);
  EXPECT_EQ((*raw)->status(), 429);
  // Releases the answer held inside raw before the next call starts; raw itself still counts as a
  // success.
  raw->reset();
  auto report = loop.run(api.post_report("/api/desktop/diagnostics", json::Json{{"kind", "hardware"}}));
  EXPECT_EQ(report.error(), ApiError::http(401));
  EXPECT_EQ(tokens->invalidations, 0);
  EXPECT_TRUE(logs.events().empty());
  // The fake files requests by path alone, so the lookup leaves out the query that was sent with
  // the call.
  auto chips = site.requests_to("/api/coach/chips");
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].header("x-tvl-upload"), std::nullopt);
  auto reports = site.requests_to("/api/desktop/diagnostics");
  ASSERT_EQ(reports.size(), 1u);
  // Reports go out without a bearer token, which is also why a 401 here says nothing about the
  // token the client holds.
  EXPECT_EQ(reports[0].header("authorization"), std::nullopt);
  EXPECT_EQ(reports[0].body, R"({"kind":"hardware"})");
}

// An origin that refuses connections: a peer that was stopped.
std::string refused_origin() {
  test::FakePeer gone;
  // Read while the peer still listens, so the address names a port that was really bound and is
  // then freed by the stop.
  auto url = gone.url();
  gone.stop();
  return url;
}

// Nothing here asks for a choice: with two candidates and none chosen yet, me() itself probes
// first. The refusing origin is passed over, the live one answers its health check, and the real
// request then goes there.
TEST(OriginChoiceTest, FirstRefusingSecondChosen) {
  test::Loop loop;
  test::FakePeer live;
  live.route("GET", "/api/health", ok(""));
  live.route("GET", "/api/desktop/me", ok(R"({"riotId":"x"})"));
  Api api({refused_origin(), live.url()}, std::make_shared<test::FakeTokens>(), loop.clock);
  log::Capture logs;

  auto me = loop.run(api.me());
  ASSERT_TRUE(me) << api_error_display(me.error());
  EXPECT_EQ(api.site_origin(), live.url());
  EXPECT_EQ(live.requests_to("/api/health").size(), 1u);
  EXPECT_TRUE(logs.named("site origin chosen").empty());  // the last candidate was the initial choice
}

// Covers the order of the probes and how long their result holds, all on the manual clock.
TEST(OriginChoiceTest, FirstHealthyWinsAndStaysFreshForThreeHours) {
  test::Loop loop;
  test::FakePeer first, second;
  for (auto* peer : {&first, &second}) {
    peer->route("GET", "/api/health", ok(""));
    peer->route("GET", "/api/desktop/home", ok("{}"));
  }
  Api api({first.url(), second.url()}, std::make_shared<test::FakeTokens>(), loop.clock);
  // Before any probe the last candidate is in use, so the choice of the first one below is a real
  // change and gets logged.
  EXPECT_EQ(api.site_origin(), second.url());
  log::Capture logs;

  loop.run(api.choose_origin());
  EXPECT_EQ(api.site_origin(), first.url());
  ASSERT_EQ(logs.named("site origin chosen").size(), 1u);
  EXPECT_EQ(logs.named("site origin chosen")[0].field("site"), first.url());
  // Probing stops at the first healthy candidate. The second one is not asked, although it was the
  // one in use until then.
  EXPECT_TRUE(second.requests().empty());

  // The limit is inclusive: at an age of exactly kChoiceFreshS the choice still holds and the
  // health count stays at 1. One second later the next call probes again before it sends, and the
  // count becomes 2.
  loop.clock.advance(std::chrono::seconds(kChoiceFreshS));
  loop.run(api.send_value("GET", "/api/desktop/home"));
  EXPECT_EQ(first.requests_to("/api/health").size(), 1u);
  loop.clock.advance(std::chrono::seconds(1));
  loop.run(api.send_value("GET", "/api/desktop/home"));
  EXPECT_EQ(first.requests_to("/api/health").size(), 2u);
}

// The failing call is not moved to the other origin. It reports the failure and only gives up the
// choice, so the call after it probes again and finds the second origin.
TEST(OriginChoiceTest, TransportFailureMakesTheNextCallProbe) {
  test::Loop loop;
  // Held by pointer so that this peer can be destroyed in the middle of the test while the second
  // one lives on.
  auto first = std::make_unique<test::FakePeer>();
  test::FakePeer second;
  for (auto* peer : {first.get(), &second}) {
    peer->route("GET", "/api/health", ok(""));
    peer->route("GET", "/api/desktop/home", ok("{}"));
  }
  Api api({first->url(), second.url()}, std::make_shared<test::FakeTokens>(), loop.clock);
  loop.run(api.choose_origin());
  // The client still has this origin as its fresh choice, so the next call goes to it without a
  // probe and meets a closed port.
  first.reset();

  auto failed = loop.run(api.send_value("GET", "/api/desktop/home"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ApiError::Kind::Unreachable);
  EXPECT_TRUE(api_error_display(failed.error()).starts_with("platform unreachable: "));
  // From here on this variable hides the helper function ok, so no further answers can be built
  // with it in this test.
  auto ok = loop.run(api.send_value("GET", "/api/desktop/home"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(api.site_origin(), second.url());
  // One probe in all: the earlier choose_origin stopped at the first peer and did not reach this
  // one.
  EXPECT_EQ(second.requests_to("/api/health").size(), 1u);
}

// With a single candidate a probe could not change the outcome, so ordinary calls skip it. An
// explicit choose_origin still probes, but logs nothing because the origin stays the same.
TEST(OriginChoiceTest, OneCandidateIsNeverProbedBySiteBase) {
  test::SiteRig rig("//");
  auto& [loop, site, tokens, api] = rig;
  site.route("GET", "/api/desktop/home", ok("{}"));
  log::Capture logs;
  loop.run(api.send_value("GET", "/api/desktop/home"));
  EXPECT_TRUE(site.requests_to("/api/health").empty());
  loop.run(api.choose_origin());
  EXPECT_EQ(site.requests_to("/api/health").size(), 1u);
  EXPECT_TRUE(logs.named("site origin chosen").empty());
}

// The result has three forms: an error, a success without a list (still pending), and a list that
// may be empty. A caller has to test the result first and the list inside it second.
TEST(SiteEndpointsTest, MomentsAnswers) {
  struct Case {
    Route answer;
    std::string outcome;
  };
  // A 202 gives no list even when its body holds a moment, so the status decides and not the body.
  // A 404 counts as an empty list. An empty 200 is an error here, unlike in send_value, where it
  // becomes null.
  const Case cases[] = {
      {ok(R"({"state":"ready","moments":[]})"), "list of 0"},
      {ok(R"({"state":"ready","moments":[{"id":"a","kind":"kill","startS":1,"endS":2}]})"), "list of 1"},
      {answer(202, R"({"state":"pending","moments":[{"id":"a","kind":"kill","startS":1,"endS":2}]})"),
       "no list"},
      {answer(404), "list of 0"},
      {answer(500), "platform answered HTTP 500"},
      {ok(""), "unexpected platform response"},
  };
  for (const auto& c : cases) {
    // A new rig for each case, so the request count starts at zero and the check for a single
    // request holds every time.
    test::SiteRig rig;
    auto& [loop, site, tokens, api] = rig;
    site.route("GET", "/api/desktop/moments", c.answer);
    auto r = loop.run(api.fetch_moments("BR1_77"));
    // Read from left to right: the error text if the call failed, then the size if there is a
    // list, otherwise "no list".
    std::string got = !r ? api_error_display(r.error()) : *r ? "list of " + std::to_string((*r)->size()) : "no list";
    EXPECT_EQ(got, c.outcome) << c.answer.body;
    ASSERT_EQ(site.requests_to("/api/desktop/moments").size(), 1u);
    EXPECT_EQ(site.requests_to("/api/desktop/moments")[0].query, "match=BR1_77");
  }
}

// An empty body and a JSON null both mean that there is no build. They arrive as a success without
// a value, so a caller must not take them for a failure.
TEST(SiteEndpointsTest, ChampSelectEmptyAnswerIsNoValue) {
  test::SiteRig rig;
  auto& [loop, site, tokens, api] = rig;
  site.sequence("GET", "/api/desktop/champ-select/build", {ok(""), ok("null"), ok("[1]")});
  // The expectations follow the order of the scripted answers; one has to be changed together with
  // the other.
  for (const char* expected : {"none", "none", "[1]"}) {
    auto r = loop.run(api.champ_select_build("build", "c", "Nunu & Willump", "jungle", "gold+"));
    ASSERT_TRUE(r);
    // The first star opens the call's result and the second the optional value inside it.
    EXPECT_EQ(*r ? json::write_compact(**r) : "none", expected);
  }
  // The champion's name must be encoded, or its & would end the parameter and start another. The +
  // of the rank becomes %2B, since a bare + is commonly read as a blank.
  EXPECT_EQ(site.requests_to("/api/desktop/champ-select/build")[0].query, "c=Nunu%20%26%20Willump&role=jungle&rank=gold%2B");
}

}  // namespace
}  // namespace tvl::api

namespace tvl::api {
namespace {

// Runs the text form through four answers in turn: unchanged, changed with a tag, too long, and
// not valid UTF-8. The last two both end as unexpected.
TEST(SiteTextFormTest, NotModifiedBodyAndEntityTag) {
  test::SiteRig rig;
  auto& [loop, site, tokens, api] = rig;
  Route fresh = ok("{\"combos\":[]}");
  fresh.headers.push_back({"etag", "\"v2\""});
  // The calls below take these in order. The third body has 11 bytes against a limit of 10. The
  // fourth is a single byte, well within the limit, but 0xFF cannot occur in UTF-8.
  site.sequence("GET", "/api/combos/catalog", {answer(304), fresh, ok(std::string(11, 'x')), ok("\xff")});

  // The tag is passed with its quotes and goes into if-none-match unchanged. The etag that comes
  // back keeps its quotes too, so it can be handed in again as it is.
  auto same = loop.run(api.send_text_form("/api/combos/catalog", "\"v1\"", 10));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->not_modified);
  auto changed = loop.run(api.send_text_form("/api/combos/catalog", std::nullopt, 100));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->body, "{\"combos\":[]}");
  EXPECT_EQ(changed->etag, "\"v2\"");
  EXPECT_EQ(loop.run(api.send_text_form("/api/combos/catalog", std::nullopt, 10)).error(), ApiError::unexpected());
  EXPECT_EQ(loop.run(api.send_text_form("/api/combos/catalog", std::nullopt, 10)).error(), ApiError::unexpected());

  // The answer is judged once one byte past the limit has come, not after the whole of it: the
  // connection dropping later never turns it into a transport failure.
  Route endless = ok(std::string(1u << 20, 'x'));
  // Eleven bytes are just enough to break the limit of 10. A client that went on reading toward
  // the full length would meet the cut and report unreachable instead.
  endless.cut_after = 11;
  site.route("GET", "/api/combos/long", endless);
  EXPECT_EQ(loop.run(api.send_text_form("/api/combos/long", std::nullopt, 10)).error(), ApiError::unexpected());

  auto sent = site.requests_to("/api/combos/catalog");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].header("if-none-match"), "\"v1\"");
  EXPECT_EQ(sent[1].header("if-none-match"), std::nullopt);
  EXPECT_EQ(sent[0].header("x-tvl-upload"), std::nullopt);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer token-1");
}

// Documents of a gigabyte, sent as they are made or announced by their length, are given up at
// the document bound: each call fails as unexpected with one line, and the transfer stops there,
// so no answer takes more memory than the bound (the bench measures it).
TEST(SiteDocumentTest, AGigabyteAnswerIsGivenUpAtTheBound) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // Must divide kGiB evenly: 1024 pieces bring left to exactly 0. With a remainder the unsigned
  // subtraction would wrap around and the body would not end.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  // What the socket buffers on the way may hold past the bound once the client stops taking it.
  constexpr std::uint64_t kInFlight = std::uint64_t{16} << 20;
  for (bool announced : {false, true}) {
    SCOPED_TRACE(announced ? "announced length" : "sent as made");
    test::SiteRig rig;
    auto& [loop, site, tokens, api] = rig;
    // The counter sits behind a shared pointer because the same route is installed twice: each
    // copy of the closure adds to this one total. It is atomic so that the fake can add to it
    // while the test reads it.
    auto made = std::make_shared<std::atomic<std::uint64_t>>(0);
    Route huge;
    if (announced) huge.headers.push_back({"content-length", std::to_string(kGiB)});
    // The pieces are made on demand, so the gigabyte does not exist in memory at once. An empty
    // string marks the end of the body.
    huge.body_source = [made, left = kGiB]() mutable {
      if (left == 0) return std::string();
      left -= kPiece;
      *made += kPiece;
      return std::string(kPiece, ' ');
    };
    site.route("GET", std::string(endpoints::kHome), huge);
    site.route("GET", std::string(endpoints::kMe), huge);
    log::Capture logs;
    // Called once through the generic form and once through a typed one, to show that both are
    // under the same bound.
    EXPECT_EQ(loop.run(api.send_value("GET", std::string(endpoints::kHome))).error(), ApiError::unexpected());
    EXPECT_EQ(loop.run(api.me()).error(), ApiError::unexpected());
    // The total covers both transfers, hence the factor 2: each may reach the bound plus what was
    // already on its way.
    EXPECT_LT(made->load(), 2 * (kDocumentLimit + kInFlight)) << "the transfers went on past the bound";
    auto told = logs.named("platform answer too large");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].field("path"), endpoints::kHome);
    EXPECT_EQ(told[1].field("path"), endpoints::kMe);
    EXPECT_EQ(told[0].field("limit"), std::to_string(kDocumentLimit));
  }
}

// Signing out is the exception to the retry after a 401: the call sends its token once, keeps it
// valid and reports a plain HTTP 401 rather than signed out.
TEST(SiteSignOutTest, OnePostWithTheTokenNeverRetried) {
  test::SiteRig rig;
  auto& [loop, site, tokens, api] = rig;
  site.route("POST", "/api/desktop/signout", answer(401));
  auto r = loop.run(api.site_sign_out());
  EXPECT_EQ(r.error(), ApiError::http(401));
  auto sent = site.requests_to("/api/desktop/signout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer token-1");
  EXPECT_EQ(tokens->invalidations, 0);
}

}  // namespace
}  // namespace tvl::api

namespace tvl::api {
namespace {

// Takes the path from the environment to a working client: the address and the extra root are read
// from variables, the client is built, the origin is probed in the background, and a real call
// then passes over TLS.
TEST(SiteSetupTest, EnvironmentNamesTheSiteAndItsRoots) {
  auto ca = test::TestCa::make();
  test::FakePeer::Options tls;
  tls.tls = ca.leaf;
  test::FakePeer site(tls);
  site.route("GET", "/api/health", ok(""));
  site.route("GET", "/api/desktop/me", ok(R"({"riotId":"a#1"})"));
  test::TempDir dir;
  test::FakeSystem system;
  // The slash at the end has to be removed by make_api, as the list of origins below is expected
  // without it.
  system.environment["TVL_SITE_URL"] = site.url() + "/";
  // The fake's certificate comes from a root made for this test, so the requests below can succeed
  // only if this file is read and its root trusted.
  system.environment["TVL_SITE_CA_FILE"] = dir.write("roots.pem", ca.root_pem).string();
  test::Loop loop;
  log::Capture logs;

  auto api = make_api(system, std::make_shared<test::FakeTokens>(), loop.clock);
  EXPECT_EQ(api->origins(), std::vector<std::string>{site.url()});
  EXPECT_EQ(logs.named("extra site roots in use").size(), 1u);
  start_origin_choice(loop.executor(), api);
  // The probe was only started above. Settling the loop lets it finish, so the count on the next
  // line is not read too early.
  loop.settle();
  EXPECT_EQ(site.requests_to("/api/health").size(), 1u);
  auto me = loop.run(api->me());
  ASSERT_TRUE(me) << api_error_display(me.error());
  EXPECT_EQ(me->riot_id, "a#1");
}

}  // namespace
}  // namespace tvl::api
