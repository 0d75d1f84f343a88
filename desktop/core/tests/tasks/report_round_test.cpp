// The recording report round against a fake site on 127.0.0.1, on the virtual clock.
#include "tasks/report_round.hpp"

#include <gtest/gtest.h>

#include "api/api.hpp"
#include "support/fake_tokens.hpp"
#include "capture/outcome.hpp"
#include "log/log.hpp"
#include "support/fake_peer.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"

namespace tvl::tasks {
namespace {

namespace fs = std::filesystem;
using capture::CaptureOutcome;
using capture::Outbox;
using capture::load_outcomes;
using capture::record_outcome;
using capture::save_outcomes;

// A site, a clock and an outbox file that last across several run() calls. The round member keeps
// the time of the last round between them, which the 600 s spacing depends on. The site, loop and
// dir members must stay above api and file, whose initialisers use them.
struct Round {
  test::FakePeer site;
  test::Loop loop;
  test::TempDir dir;
  api::Api api{{site.url()}, std::make_shared<test::FakeTokens>(), loop.clock};
  fs::path file = dir / "recording-reports.json";
  ReportRound round;
  bool game = false;

  // Leaves one report for each game from 1 to pending in the file. Its pc is the game number as
  // text, so a body that reaches the site tells which report it was.
  explicit Round(int pending) {
    Outbox box;
    for (int g = 1; g <= pending; ++g) {
      CaptureOutcome o;
      o.kind = "recording";
      o.stage = "finished";
      o.pc = std::to_string(g);
      record_outcome(box, g, loop.clock.unix_millis(), o);
    }
    EXPECT_TRUE(save_outcomes(box, file));
  }
  void run() { loop.run(run_report_round(api, file, round, loop.clock, [this] { return game; })); }
  std::vector<std::string> sent_pcs() {
    std::vector<std::string> out;
    for (const auto& r : site.requests_to("/api/desktop/diagnostics")) out.push_back((*json::parse(r.body))["pc"]);
    return out;
  }
};

// With four reports waiting, the first round takes games 1 to 3. At 599 s a run sends nothing, and
// one second later the fourth goes out.
TEST(ReportRound, SendsTheThreeOldestThenTheRestAfter600s) {
  Round r(4);
  r.site.route("POST", "/api/desktop/diagnostics", test::FakePeer::Route{});
  r.run();
  EXPECT_EQ(r.sent_pcs(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(load_outcomes(r.file).pending.size(), 1u);
  // The Api holds a token source, yet the report goes out without an authorization header.
  EXPECT_EQ(r.site.requests_to("/api/desktop/diagnostics")[0].header("authorization"), std::nullopt);
  r.loop.clock.advance(std::chrono::seconds(599));
  r.run();
  EXPECT_EQ(r.sent_pcs().size(), 3u);
  r.loop.clock.advance(std::chrono::seconds(1));
  r.run();
  EXPECT_EQ(r.sent_pcs().size(), 4u);
  EXPECT_TRUE(load_outcomes(r.file).pending.empty());
}

TEST(ReportRound, RefusedReportEndsTheRoundAndStays) {
  Round r(3);
  test::FakePeer::Route refused;
  refused.status = 500;
  // The first report is accepted and the second gets a 500. The third is then not tried, so the
  // site sees two requests and games 2 and 3 stay in the file.
  r.site.sequence("POST", "/api/desktop/diagnostics", {test::FakePeer::Route{}, refused});
  log::Capture logs;
  r.run();
  EXPECT_EQ(r.sent_pcs().size(), 2u);
  auto left = load_outcomes(r.file).pending;
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].game_id, 2);
  EXPECT_EQ(logs.named("recording report not sent").size(), 1u);
  EXPECT_EQ(logs.named("recording report sent").size(), 1u);
}

TEST(ReportRound, NothingGoesOutDuringAGame) {
  Round r(1);
  r.site.route("POST", "/api/desktop/diagnostics", test::FakePeer::Route{});
  r.game = true;
  r.run();
  EXPECT_TRUE(r.sent_pcs().empty());
  r.game = false;
  r.run();  // the last-round time stayed: it goes at once
  EXPECT_EQ(r.sent_pcs().size(), 1u);
}

}  // namespace
}  // namespace tvl::tasks
