// The assistant's client link: the writes it may send, refused before anything leaves, and the
// outcomes of a request against the fake League client (a 404 is an empty success, a write's too).
#include <gtest/gtest.h>

#include "champ_select/client.hpp"
#include "support/case_name.hpp"
#include "support/league_bench.hpp"
#include "support/loop.hpp"

namespace tvl::champ_select {
namespace {

using json::Json;
using test::PrintTo;

// A body of nullopt means no body at all, while Json(nullptr) is a body holding null. The cases
// need both.
struct WriteCase {
  const char* name;
  const char* method;
  const char* path;
  std::optional<Json> body;
  bool allowed;
};

class WriteAllowList : public testing::TestWithParam<WriteCase> {};

// Method, path and body are judged together, so a known path with the wrong method is refused like
// an unknown one.
TEST_P(WriteAllowList, AdmitsOnlyTheSevenWrites) {
  const auto& c = GetParam();
  EXPECT_EQ(cs_write_allowed(c.method, c.path, c.body), c.allowed);
}

const Json kSpells = {{"spell1Id", 4}, {"spell2Id", 14}};
const Json kSetsBody = {{"itemSets", Json::array()}};

// The seven accepted rows are creating, updating and deleting a page, choosing the current page,
// item sets, spells and hover. Ids in a path must be digits, neither empty nor 21 long, and a
// trailing slash is refused. Bodies are held to their exact shape: the current page takes the
// integer 12 but not 12.0, spells take two whole numbers and no third member. Hover takes
// championId alone, so adding completed, which would lock the champion in, is refused.
INSTANTIATE_TEST_SUITE_P(
    Writes, WriteAllowList,
    testing::Values(
        WriteCase{"create page", "POST", "/lol-perks/v1/pages", Json::object(), true},
        WriteCase{"create page without a body", "POST", "/lol-perks/v1/pages", std::nullopt, false},
        WriteCase{"create page from null", "POST", "/lol-perks/v1/pages", Json(nullptr), false},
        WriteCase{"create page slash", "POST", "/lol-perks/v1/pages/", Json::object(), false},
        WriteCase{"update page", "PUT", "/lol-perks/v1/pages/12", Json::object(), true},
        WriteCase{"update page without a body", "PUT", "/lol-perks/v1/pages/12", std::nullopt, false},
        WriteCase{"update page from a list", "PUT", "/lol-perks/v1/pages/12", Json::array(), false},
        WriteCase{"update page 21 digits", "PUT", "/lol-perks/v1/pages/123456789012345678901", Json::object(), false},
        WriteCase{"delete page", "DELETE", "/lol-perks/v1/pages/12", std::nullopt, true},
        WriteCase{"delete page letters", "DELETE", "/lol-perks/v1/pages/abc", std::nullopt, false},
        WriteCase{"delete all pages", "DELETE", "/lol-perks/v1/pages", std::nullopt, false},
        WriteCase{"current page", "PUT", "/lol-perks/v1/currentpage", Json(12), true},
        WriteCase{"current page float", "PUT", "/lol-perks/v1/currentpage", Json(12.0), false},
        WriteCase{"current page no body", "PUT", "/lol-perks/v1/currentpage", std::nullopt, false},
        WriteCase{"item sets", "PUT", "/lol-item-sets/v1/item-sets/77/sets", kSetsBody, true},
        WriteCase{"item sets without array", "PUT", "/lol-item-sets/v1/item-sets/77/sets", Json{{"itemSets", nullptr}}, false},
        WriteCase{"item sets of no summoner", "PUT", "/lol-item-sets/v1/item-sets//sets", kSetsBody, false},
        WriteCase{"spells", "PATCH", "/lol-champ-select/v1/session/my-selection", kSpells, true},
        WriteCase{"spells third member", "PATCH", "/lol-champ-select/v1/session/my-selection",
                  Json{{"spell1Id", 4}, {"spell2Id", 14}, {"wardSkinId", 1}}, false},
        WriteCase{"spells fraction", "PATCH", "/lol-champ-select/v1/session/my-selection",
                  Json{{"spell1Id", 4.5}, {"spell2Id", 14}}, false},
        WriteCase{"hover", "PATCH", "/lol-champ-select/v1/session/actions/31", Json{{"championId", 103}}, true},
        WriteCase{"lock in", "PATCH", "/lol-champ-select/v1/session/actions/31",
                  Json{{"championId", 103}, {"completed", true}}, false},
        WriteCase{"complete action", "POST", "/lol-champ-select/v1/session/actions/31/complete", std::nullopt, false},
        WriteCase{"head", "HEAD", "/lol-perks/v1/pages", std::nullopt, false},
        WriteCase{"put spells", "PUT", "/lol-champ-select/v1/session/my-selection", kSpells, false}),
    test::NameOfCase{});

// The client is built from the bench's address, token and root certificate, so the bench must stay
// declared before it. The added slash checks that create() drops it from the base.
struct LinkRig {
  test::Loop loop;
  test::LeagueBench bench;
  CsClient client = CsClient::create(bench.fake.base() + "/", bench.fake.token(), bench.ca.root_pem).value();

  // Runs the request on the loop to its end, so the tests can read the answer as a plain value.
  CsAnswer call(std::string method, std::string path, std::optional<Json> body = std::nullopt) {
    return loop.run(lcu_request(client, std::move(method), std::move(path), std::move(body)));
  }
};

// An answer has three layers: an error, a success without a value for a 404, and a success with
// JSON. An empty body on a found path is the third kind and holds null, so it is not mistaken for
// a 404.
TEST(CsClient, OutcomesOfARequest) {
  LinkRig t;
  EXPECT_EQ(t.client.base(), t.bench.fake.base());
  test::FakePeer::Route empty;
  t.bench.fake.peer().route("GET", "/empty", empty);
  // Makes the fake answer this write with 500, which has to surface as an error naming the status
  // and the path.
  t.bench.fake.fail("POST", "/lol-perks/v1/pages", 500);

  auto none = t.call("GET", "/lol-champ-select/v1/session");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "404 is no champion select";
  auto empty_body = t.call("GET", "/empty");
  ASSERT_TRUE(empty_body && *empty_body);
  EXPECT_EQ(**empty_body, Json(nullptr));
  auto failed = t.call("POST", "/lol-perks/v1/pages", Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(cs_call_error_text(failed.error()), "client answered HTTP 500 for /lol-perks/v1/pages");
  // The page is already gone, which is what a delete wants, so the 404 is a success without a
  // value.
  auto missing = t.call("DELETE", "/lol-perks/v1/pages/5");
  ASSERT_TRUE(missing) << "a write answered 404 counts as done";
  EXPECT_FALSE(*missing);

  // Counted before the refused calls and compared after them. The error text alone would not prove
  // that nothing reached the fake client.
  const auto sent = t.bench.fake.requests().size();
  auto refused = t.call("PATCH", "/lol-champ-select/v1/session/my-selection", Json{{"spell1Id", 4}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(cs_call_error_text(refused.error()), "call not allowed: /lol-champ-select/v1/session/my-selection");
  // A rune-page write without the page is refused before it is sent.
  for (auto [method, page] : {std::pair{"POST", "/lol-perks/v1/pages"}, std::pair{"PUT", "/lol-perks/v1/pages/5"}}) {
    auto bodiless = t.call(method, page);
    ASSERT_FALSE(bodiless) << page;
    EXPECT_EQ(cs_call_error_text(bodiless.error()), std::string("call not allowed: ") + page);
  }
  EXPECT_EQ(t.bench.fake.requests().size(), sent) << "nothing sent";

  // With the listener gone the request cannot connect, and that is reported as the client not
  // running rather than as a failed call.
  t.bench.fake.stop();
  auto gone = t.call("GET", "/lol-gameflow/v1/gameflow-phase");
  ASSERT_FALSE(gone);
  EXPECT_EQ(cs_call_error_text(gone.error()), "League client not running");
}

// The test goes from nothing to a running client and back. An access without a locator reports not
// running, and so does one whose lockfile has disappeared.
TEST(CsClient, BuiltOnlyForTheRunningClientOnLoopback) {
  test::LeagueBench bench;
  test::Loop loop;
  auto nothing = loop.run(lcu_base_url(LeagueAccess{}));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), CsCallError::not_running());
  // The process is listed in lower case and is still recognised.
  bench.processes.add(7, "leagueclient.exe");
  LeagueAccess access{&bench.locator, bench.ca.root_pem};
  EXPECT_TRUE(client_process_running(access));
  auto client = loop.run(lcu_base_url(access));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->base(), "https://127.0.0.1:" + std::to_string(bench.fake.port()));
  // The host has to be the loopback address itself. The name localhost is refused already when the
  // client is created, with the kind Unreachable.
  auto named = CsClient::create("https://localhost:1", "t");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().kind, CsCallError::Kind::Unreachable);
  // The process is still listed at this point, so the lockfile alone turns the answer into not
  // running.
  std::filesystem::remove(bench.fake.lockfile());
  auto gone = loop.run(lcu_base_url(access));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), CsCallError::not_running());
}

}  // namespace
}  // namespace tvl::champ_select
