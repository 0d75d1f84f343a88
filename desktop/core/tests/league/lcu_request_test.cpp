// The one request routine to the League client: the caller's allow-list before anything is sent,
// the answer's outcomes and its bound, and the link it is sent on.
#include <gtest/gtest.h>

#include "league/lcu_request.hpp"
#include "support/league_bench.hpp"

namespace tvl::league {
namespace {

// A caller's list as lcu_request takes it. The body is handed over too, but this one decides by
// method and path alone.
bool only_delete_lobby(std::string_view method, std::string_view path, const std::optional<json::Json>&) {
  return method == "DELETE" && path == "/lobby";
}

// The link is a member initializer that uses fake and ca. Both belong to the base, which is
// complete before the members are built.
struct RequestRig : test::LeagueRig {
  // A deadline with room for the answer past the size bound to arrive on a loaded machine.
  LcuLink link = lcu_link(fake.base() + "//", fake.token(), std::chrono::seconds(60), ca.root_pem).value();

  // The result has two layers: the outer one is the error, the inner one is empty when the client
  // answered 404. Tests therefore dereference twice to reach the body.
  std::expected<std::optional<std::string>, LcuCallError> call(const LcuPolicy& policy, std::string method,
                                                               std::string path,
                                                               std::optional<json::Json> body = std::nullopt) {
    return loop.run(lcu_request(link, policy, std::move(method), std::move(path), std::move(body)));
  }
  test::FakePeer& peer() { return fake.peer(); }
};

TEST(LcuRequest, WritesOnlyWhatTheCallersListAdmits) {
  RequestRig t;
  // The route answers every method, so a write that slipped past the list would succeed and show
  // up among the requests.
  t.peer().route("*", "/lobby", test::FakePeer::Route{.status = 204});
  const LcuPolicy policy{only_delete_lobby};

  // POST and PUT fail against a list that admits only DELETE. The third entry is the DELETE that
  // list would admit, refused because an empty policy admits no write.
  for (auto [method, refusing] : {std::pair{"POST", policy}, std::pair{"PUT", policy}, std::pair{"DELETE", LcuPolicy{}}}) {
    auto refused = t.call(refusing, method, "/lobby", json::Json::object());
    ASSERT_FALSE(refused) << method;
    EXPECT_EQ(refused.error().kind, LcuCallError::Kind::NotAllowed);
    EXPECT_EQ(lcu_call_error_text(refused.error()), "call not allowed: /lobby");
  }
  EXPECT_TRUE(t.fake.requests().empty()) << "a refused write is never sent";

  auto read = t.call(LcuPolicy{}, "GET", "/lobby");
  auto deleted = t.call(policy, "DELETE", "/lobby");
  ASSERT_TRUE(read && deleted);
  // A 204 has no content but is still an answer: an empty text, not the empty optional that stands
  // for 404.
  EXPECT_EQ(**deleted, "");
  EXPECT_EQ(t.fake.requests().size(), 2u) << "GET needs no list; an admitted write is sent";
}

TEST(LcuRequest, OutcomesOfAnAnswer) {
  RequestRig t;
  t.peer().route("GET", "/body", test::FakePeer::Route{.body = R"({"a":1})"});
  t.peer().route("GET", "/broken", test::FakePeer::Route{.status = 500});
  // One byte over the bound is the smallest answer that has to fail.
  t.peer().route("GET", "/huge", test::FakePeer::Route{.body = std::string(kMaxLcuAnswer + 1, ' ')});

  auto body = t.call(LcuPolicy{}, "GET", "/body");
  ASSERT_TRUE(body && *body);
  EXPECT_EQ(**body, R"({"a":1})");
  auto none = t.call(LcuPolicy{}, "GET", "/nothing-here");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "404 is no answer, not an error";
  auto broken = t.call(LcuPolicy{}, "GET", "/broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(lcu_call_error_text(broken.error()), "HTTP 500 for /broken");
  auto huge = t.call(LcuPolicy{}, "GET", "/huge");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, LcuCallError::Kind::Failed);
  // The size failure is found while the answer is received, so it arrives as a network error
  // inside Failed and not as a kind of its own.
  EXPECT_EQ(huge.error().failure.kind, net::Error::Kind::TooLarge);
}

TEST(LcuRequest, SentOnTheCheckedLinkWithTheCallersHeaders) {
  RequestRig t;
  EXPECT_EQ(t.link.base, t.fake.base()) << "trailing '/' dropped";
  // Expects no link for the host name localhost; the fake's own base uses the numeric loopback
  // address.
  EXPECT_FALSE(lcu_link("https://localhost:1", "t", std::chrono::seconds(1), std::nullopt));

  ASSERT_TRUE(t.call(LcuPolicy{}, "GET", "/lol-summoner/v1/current-summoner"));
  // The default policy asks for JSON. Switching that off may change the accept header only.
  ASSERT_TRUE(t.call(LcuPolicy{.accept_json = false}, "GET", "/lol-summoner/v1/current-summoner"));
  auto seen = t.fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  EXPECT_NE(seen[1].header("accept"), "application/json");
  // The authorization comes from the link, so it is sent whatever the policy says about accept.
  EXPECT_EQ(seen[1].header("authorization"), "Basic " + std::string("cmlvdDpmYWtlLWxjdS10b2tlbg=="));
}

}  // namespace
}  // namespace tvl::league
