/*
 * Tests how the result of each recording is kept, stored and reported. A tracker holds the one
 * open outcome while states, start attempts and statistics are folded into it; closing it yields
 * an outcome that goes into an outbox of pending reports and ended games. The outbox is saved as
 * compact JSON and loaded back, with unusable files giving an empty one. The last tests cover the
 * report body and the cleaning of texts that may hold a user's name or folder.
 */
#include "capture/outcome.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/temp_dir.hpp"

namespace tvl::capture {
namespace {

// A minimal outcome whose stage is the part that matters, since the stage decides which lists it
// enters and which entry it replaces.
CaptureOutcome staged(std::string stage) {
  CaptureOutcome o;
  o.kind = "recording";
  o.stage = std::move(stage);
  return o;
}

TEST(OutcomeStore, UnreadableFilesLoadEmpty) {
  test::TempDir dir;
  // A valid entry that is placed beside a broken one below: the load must then give nothing at
  // all, not the good half.
  const std::string entry = R"({"gameId":7,"atMs":1,"outcome":{"kind":"recording"}})";
  // Besides broken syntax, the texts hold repeated keys, a window mode one above the 8-bit limit
  // of 255, a negative count, a size with three numbers, a fractional game id and text after the
  // closing brace.
  for (const std::string& text : std::vector<std::string>{"", "{", R"({"pending":[],"pending":[]})",
                           R"({"pending":[)" + entry + R"(],"ended":[{"gameId":1,"gameId":2}]})",
                           R"({"ended":[{"gameId":7,"outcome":{"windowMode":256}}]})",
                           R"({"ended":[{"gameId":7,"outcome":{"framesArrived":-1}}]})",
                           R"({"ended":[{"gameId":7,"outcome":{"gameSize":[1,2,3]}}]})",
                           R"({"ended":[{"gameId":7.5}]})", R"({"pending":[]} x)"}) {
    auto file = dir.write("recording-reports.json", text);
    EXPECT_EQ(load_outcomes(file), Outbox{}) << text;
  }
  EXPECT_EQ(load_outcomes(dir / "missing.json"), Outbox{});
}

TEST(OutcomeStore, MissingKeysTakeDefaults) {
  test::TempDir dir;
  auto file = dir.write("recording-reports.json", R"({"ended":[{"gameId":7}]})");
  auto box = load_outcomes(file);
  EXPECT_TRUE(box.pending.empty());
  ASSERT_EQ(box.ended.size(), 1u);
  // Absent keys give the same values as a default-constructed outcome, and the missing time
  // becomes 0.
  EXPECT_EQ(box.ended[0], (OutcomeEntry{7, 0, CaptureOutcome{}}));
  EXPECT_FALSE(box.ended[0].outcome.queue_id);
}

TEST(OutcomeStore, WrittenWithoutWhiteSpaceAndReadBack) {
  test::TempDir dir;
  const auto file = dir / "recording-reports.json";
  ASSERT_TRUE(save_outcomes({}, file));
  EXPECT_EQ(test::TempDir::read(file), R"({"pending":[],"ended":[]})");
  Outbox box;
  CaptureOutcome o = staged("ended");
  o.queue_id = 420;
  // JSON has no NaN, so it is written as null and reads back as no value; the expected outcome is
  // therefore reset before the comparison below.
  o.game_s = std::nan("");
  o.game_size = Size{1920, 1080};
  o.states = {"capturing", "stopped"};
  // An outcome at stage "ended" goes into both lists: pending for sending, and ended so that it
  // can be finished later.
  record_outcome(box, 7, 99, o);
  ASSERT_TRUE(save_outcomes(box, file));
  const auto text = test::TempDir::read(file);
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_NE(text.find(R"("gameS":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("gameSize":[1920,1080])"), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"pending":[{"gameId":7,"atMs":99,"outcome":{"kind":"recording","appVersion":"")"));
  // No temporary file may remain next to the saved one after a successful save.
  EXPECT_FALSE(fs::exists(dir / "recording-reports.tmp"));
  auto back = load_outcomes(file);
  o.game_s.reset();
  EXPECT_EQ(back.pending[0].outcome, o);
  EXPECT_EQ(back.ended.size(), 1u);
}

TEST(OutcomeStore, RecordFinishForgetAndPrune) {
  Outbox box;
  record_outcome(box, 7, 1, staged("ended"));
  // The same game at the same stage replaces its earlier entry, so both lists stay at one.
  record_outcome(box, 7, 2, staged("ended"));
  EXPECT_EQ(box.ended.size(), 1u);
  EXPECT_EQ(box.pending.size(), 1u);
  // Finishing starts from the stored ended outcome and adds the clip counts and the upload error.
  // The result still has to be recorded, as done below.
  auto finished = finish_outcome(box, 7, 4, 2, std::nullopt, "upload failed");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->stage, "finished");
  EXPECT_EQ(finished->clips_cut, 4u);
  EXPECT_EQ(finished->upload_error, "upload failed");
  record_outcome(box, 7, 3, *finished);
  // The finished report waits beside the ended one because their stages differ; the ended list
  // does not grow.
  EXPECT_EQ(box.pending.size(), 2u);
  EXPECT_EQ(box.ended.size(), 1u);

  Outbox only_pending;
  record_outcome(only_pending, 9, 1, staged("finished"));
  // A finished outcome is never put in the ended list, so there is nothing here to finish.
  EXPECT_FALSE(finish_outcome(only_pending, 9, 0, 0, std::nullopt, std::nullopt));

  // The entry is matched by game and stage; its time of 0 differs from the stored one and does not
  // matter.
  forget_outcome(box.pending, {7, 0, staged("ended")});
  ASSERT_EQ(box.pending.size(), 1u);
  EXPECT_EQ(box.pending[0].outcome.stage, "finished");

  Outbox full;
  for (int g = 1; g <= 8; ++g) record_outcome(full, g, g, staged("ended"));
  // Eight games fill the lists. The ninth pushes out game 1, so both lists begin with game 2.
  record_outcome(full, 9, 9, staged("ended"));
  EXPECT_EQ(full.ended.front().game_id, 2);
  EXPECT_EQ(full.pending.front().game_id, 2);
  EXPECT_EQ(full.pending.size(), 8u);

  constexpr std::int64_t kNow = 1'000'000'000'000;
  std::vector<OutcomeEntry> pending;
  for (std::int64_t at : {kNow - kOutcomeMaxAgeMs - 1, kNow - kOutcomeMaxAgeMs, kNow - 5, kNow, kNow + 5})
    pending.push_back({at, at, staged("ended")});
  // Of the five entries only the one a millisecond past the age limit is dropped; the one exactly
  // at the limit and the one from the future stay. The returned batch holds three of the four
  // left, oldest first.
  auto batch = prune_old_outcomes(pending, kNow);
  EXPECT_EQ(pending.size(), 4u);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[0].at_ms, kNow - kOutcomeMaxAgeMs);
}

OutcomeStart start(std::int64_t game, std::optional<std::string> cfg = std::nullopt) {
  return {"0.1.45", "Windows 11", "0123456789abcdef", "auto", "GPU 1080p", std::move(cfg), game, 420, true};
}

TEST(OutcomeTracker, OpensClosesAndReplaces) {
  OutcomeTracker t;
  // The config mixes \n and \r\n line ends, and both must parse. Nothing was open before, so no
  // closed outcome is returned.
  EXPECT_FALSE(new_outcome(t, start(7, "[General]\nWindowMode=2\nWidth=1920\r\nHeight=1080\n")));
  ASSERT_TRUE(t.open);
  EXPECT_EQ(t.open->kind, "recording");
  EXPECT_EQ(t.open->window_mode, 2);
  EXPECT_EQ(t.open->game_size, (Size{1920, 1080}));
  EXPECT_EQ(t.open->queue_id, 420);
  EXPECT_FALSE(new_outcome(t, start(7)));  // the same game: unchanged
  EXPECT_EQ(t.open->window_mode, 2);

  // Whether the recorder was armed decides the reason given when another game takes over: "another
  // game" here, "not armed" for game 8 below.
  t.open->armed = true;
  auto closed = new_outcome(t, start(8, "Width=1"));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->first, 7);
  EXPECT_EQ(closed->second.stage, "ended");
  EXPECT_EQ(closed->second.end_reason, "another game");
  // A width without a height gives no size, and game 7's size must not carry over.
  EXPECT_FALSE(t.open->game_size);
  closed = new_outcome(t, start(9));
  EXPECT_EQ(closed->second.end_reason, "not armed");
  closed = outcome_stage(t, "game over");
  EXPECT_EQ(closed->first, 9);
  // The first call closed the outcome, so a second one finds nothing open.
  EXPECT_FALSE(outcome_stage(t, "game over"));
}

TEST(OutcomeTracker, StatesStartsAndStats) {
  OutcomeTracker t;
  new_outcome(t, start(7));
  const ReportMask mask{"C:\\Users\\ana", "ana"};
  note_state(t, "capturing 59.8 fps", mask);
  note_state(t, "capturing 60.0 fps", mask);
  note_state(t, std::string(100, 'e'), mask);
  note_state(t, "error: C:\\Users\\ana\\AppData\\x.mp4", mask);
  // The rate is cut from the capturing states, which makes the two equal and leaves one entry.
  // Long texts are cut to 40 characters, and the profile folder is masked before it is stored.
  EXPECT_EQ(t.open->states, (std::vector<std::string>{"capturing", std::string(40, 'e'), "error: %USERPROFILE%\\AppData\\x.mp4"}));
  for (int i = 0; i < 20; ++i) note_state(t, "s" + std::to_string(i), mask);
  EXPECT_EQ(t.open->states.size(), kMaxStates);

  note_start(t, std::unexpected(std::string("first")));
  note_start(t, std::unexpected(std::string("second")));
  // A success counts as a third try and sets the path, but leaves the first and last errors in
  // place, so earlier trouble stays visible.
  note_start(t, std::string("gpu"));
  EXPECT_EQ(t.open->capture_tries, 3u);
  EXPECT_EQ(t.open->start_error, "first");
  EXPECT_EQ(t.open->last_start_error, "second");
  EXPECT_TRUE(t.open->capture_started);
  EXPECT_EQ(t.open->capture_path, "gpu");

  note_stats(t, {10, 9, 8, 1, 2, 1, 500, Size{1280, 720}}, std::nullopt, std::nullopt);
  // Statistics restart with each capture run. Folding keeps the finished run's totals so that the
  // next run adds to them: 10 + 5 frames arrived, 2 + 1 segments closed.
  fold_last_run(t);
  add_capture_seconds(t, 12.34);
  // A run without a size leaves the known size alone, while an empty error text is stored as empty
  // and not as missing.
  note_stats(t, {5, 5, 5, 0, 1, 0, 0, std::nullopt}, "h264_nvenc", "");
  add_capture_seconds(t, 0.72);
  EXPECT_EQ(t.open->frames_arrived, 15u);
  EXPECT_EQ(t.open->segments_closed, 3u);
  EXPECT_EQ(t.open->hole_ms, 500u);
  EXPECT_EQ(t.open->capture_size, (Size{1280, 720}));
  EXPECT_EQ(t.open->encoder_in_use, "h264_nvenc");
  EXPECT_EQ(t.open->recorder_error, "");
  // The total is rounded to tenths after each addition. Rounding only at the end would turn 13.06
  // into 13.1.
  EXPECT_NEAR(*t.open->capture_s, 13.0, 1e-9);  // 12.3, then 13.02 rounded
}

TEST(OutcomeTracker, ConfigNumbers) {
  // A line whose value is not a number is passed over and the search goes on; spaces before the
  // key and the value are accepted.
  EXPECT_EQ(cfg_number("Width=abc\n  Width=  1920\r\n", "Width="), 1920u);
  EXPECT_EQ(cfg_number("Width=-5\nwidth=3\n", "Width="), std::nullopt);
  EXPECT_EQ(cfg_window_mode("a=1\nWindowMode=2\n"), 2);
  EXPECT_EQ(cfg_window_mode("WindowMode=abc\nWindowMode=1"), 1);
  EXPECT_EQ(cfg_window_mode("windowmode=1"), std::nullopt);
  // 300 and -1 lie outside the range of a window mode, so both lines are skipped and no value is
  // left.
  EXPECT_EQ(cfg_window_mode("WindowMode=300\nWindowMode=-1"), std::nullopt);
}

TEST(RecordingReport, BodyHoldsEveryMemberInNameOrder) {
  auto body = capture_report_json(CaptureOutcome{});
  ASSERT_TRUE(body);
  // Every member is present even when it has no value, so the total stays fixed. A new report
  // member changes this count, and the null count below if it is empty by default.
  ASSERT_EQ(body->size(), 41u);
  int nulls = 0;
  for (const auto& [k, v] : body->items()) nulls += v.is_null();
  EXPECT_EQ(nulls, 15);
  EXPECT_EQ(body->begin().key(), "appVersion");
  EXPECT_EQ((--body->end()).key(), "windowMode");
  const auto text = json::write_compact(*body);
  EXPECT_LT(text.find("\"capturePath\""), text.find("\"captureS\""));
  EXPECT_LT(text.find("\"captureS\""), text.find("\"captureSize\""));
  CaptureOutcome inf;
  inf.game_s = std::numeric_limits<double>::infinity();
  EXPECT_TRUE((*capture_report_json(inf))["gameS"].is_null());
}

TEST(RecordingReport, CleanedTexts) {
  const std::optional<std::string> profile = "C:\\Users\\ana", user = "ana";
  EXPECT_EQ(clean_report_text("  a\tb\nc  ", profile, user), "a b c");
  EXPECT_EQ(clean_report_text(std::string(250, 'x'), profile, user), std::string(200, 'x'));
  // 199 letters and one two-byte character make 201 bytes but 200 characters. The limit counts
  // characters and must not split the last one.
  EXPECT_EQ(clean_report_text(std::string(199, 'x') + "\xc3\xa9", profile, user), std::string(199, 'x') + "\xc3\xa9");
  // The profile folder matches with either kind of slash, and the user name is also masked where
  // it stands alone.
  EXPECT_EQ(clean_report_text("open C:/Users/ana/x failed for ana", profile, user),
            "open %USERPROFILE%/x failed for <user>");
  // A one-letter user name is left unmasked; replacing it would alter ordinary words such as the
  // "a" here.
  EXPECT_EQ(clean_report_text("a b", profile, std::string("a")), "a b");
}

}  // namespace
}  // namespace tvl::capture
