// The state files of the clip deletions, the capture outcomes, the pending update and the drill
// reports, each saved by a child through the program's own writer and killed at random points:
// every file must then read as one whole round, the old content or the new.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "capture/outcome.hpp"
#include "clips/deletes.hpp"
#include "drills/upload.hpp"
#include "files/atomic.hpp"
#include "json/json.hpp"
#include "support/case_name.hpp"
#include "support/state_file_crash.hpp"
#include "support/temp_dir.hpp"
#include "support/updater_rig.hpp"
#include "updater/folder.hpp"

namespace tvl {
namespace {

namespace fs = std::filesystem;

// Each round's content has its own length, so a torn file can never read as another round.
std::size_t round_length(std::int64_t round) { return static_cast<std::size_t>(round % 4) + 1; }

// Sixteen zero-padded hex digits carry the round, then a dash and the index: round 6, index 0
// gives 0000000000000006-0. The reader takes the round back from the first sixteen characters, so
// that width must stay fixed.
std::string site_id(std::int64_t round, std::size_t i) { return fmt::format("{:016x}-{}", round, i); }

// The whole content expected for a round, used both to write it and to check it. The 1000 and 0
// must agree with what is passed when the last entry is queued, or an intact file would fail the
// comparison.
std::vector<clips::Pending> deletes_round(std::int64_t round) {
  std::vector<clips::Pending> out;
  for (std::size_t i = 0; i < round_length(round); ++i) out.push_back({site_id(round, i), 1000, 0});
  return out;
}

// A saver is three functions: save a round and say whether it worked, tell which whole round is on
// disk or nothing, and give the raw text. Each captures the path by value, since it is called
// after this function has returned.
test::StateFileSaver clip_deletes(const test::TempDir& dir) {
  auto file = dir / "clip-deletes.json";
  return {[file](std::int64_t round) {
            // The round's entries but the last, then the last one queued: the queue's own save.
            clips::ClipDeleteQueue queue;
            queue.path = file;
            auto entries = deletes_round(round);
            auto last = entries.back().id;
            entries.pop_back();
            // A round divisible by four has one entry, so the list set here is then empty and the
            // queue holds only the entry added next.
            queue.entries.set(std::move(entries));
            return clips::enqueue_delete(queue, last, 1000, 0) == clips::QueueChange::Saved;
          },
          [file]() -> std::optional<std::int64_t> {
            clips::ClipDeleteQueue queue;
            clips::load_clip_deletes(queue, file);
            auto entries = queue.entries.get();
            if (entries.empty()) return std::nullopt;
            auto round = static_cast<std::int64_t>(std::stoull(entries.front().id.substr(0, 16), nullptr, 16));
            // The first id only claims a round; comparing with the rebuilt list proves that count,
            // order and fields belong to it.
            if (entries != deletes_round(round)) return std::nullopt;
            return round;
          },
          [file] { return test::TempDir::read(file); }};
}

// The game_id of an entry is the round and at_ms its index, so the first entry is enough to name
// the round while the entries stay distinct.
capture::Outbox outbox_round(std::int64_t round) {
  capture::Outbox o;
  for (std::size_t i = 0; i < round_length(round); ++i) {
    capture::OutcomeEntry e;
    e.game_id = round;
    e.at_ms = static_cast<std::int64_t>(i);
    e.outcome.stage = "ended";
    o.pending.push_back(e);
  }
  return o;
}

test::StateFileSaver recording_reports(const test::TempDir& dir) {
  auto file = dir / std::string(capture::kOutcomeFile);
  return {[file](std::int64_t round) {
            // The edit replaces the whole outbox and uses nothing of what it was handed, so a
            // round does not depend on the one before.
            return capture::edit_outcomes(file, [&](capture::Outbox& o) { o = outbox_round(round); }).has_value();
          },
          [file]() -> std::optional<std::int64_t> {
            auto o = capture::load_outcomes(file);
            if (o.pending.empty() || o != outbox_round(o.pending.front().game_id)) return std::nullopt;
            return o.pending.front().game_id;
          },
          [file] { return test::TempDir::read(file); }};
}

// Round 6 gives 9.6.3, the last part being its length, and a manifest whose notes are nnn.
std::string update_version(std::int64_t round) { return fmt::format("9.{}.{}", round, round_length(round)); }
json::Json update_manifest(std::int64_t round) {
  return json::Json{{"version", update_version(round)}, {"notes", std::string(round_length(round), 'n')}};
}

test::StateFileSaver updates_pending(const test::TempDir& dir) {
  auto updates = dir / "updates";
  return {[updates](std::int64_t round) {
            auto stored = test::store_package(updates, update_version(round), update_manifest(round), "package");
            return stored.has_value();
          },
          [updates]() -> std::optional<std::int64_t> {
            auto kept = updater::load_pending(updates, "0.1.0");
            // The package bytes are the same in each round, so they show only that the stored file
            // is there and whole; version and manifest tell the round.
            if (!kept || test::TempDir::read(kept->file) != "package") return std::nullopt;
            // Drops the leading "9." and stoll stops at the next dot: 9.6.3 leaves 6.3, which
            // reads as 6.
            auto round = static_cast<std::int64_t>(std::stoll(kept->pending.version.substr(2)));
            if (kept->pending.version != update_version(round) || kept->pending.manifest != update_manifest(round))
              return std::nullopt;
            return round;
          },
          [updates] { return test::TempDir::read(updates / "pending.json"); }};
}

json::Json report_round(std::int64_t round) {
  auto samples = json::Json::array();
  for (std::size_t i = 0; i < round_length(round); ++i) samples.push_back(round);
  return json::Json{{"clientSessionId", "c1"}, {"round", round}, {"samples", samples}};
}

test::StateFileSaver drill_report(const test::TempDir& dir) {
  auto file = dir / "drills" / "c1.json";
  return {[file](std::int64_t round) { return drills::write_report(file, report_round(round)); },
          [file]() -> std::optional<std::int64_t> {
            auto text = files::read(file);
            if (!text) return std::nullopt;
            auto value = json::parse(*text);
            // The checks run in this order because a member can be looked up only in an object,
            // and the number is taken only once it is known to be an integer.
            if (!value || !value->is_object() || !value->contains("round") || !(*value)["round"].is_number_integer())
              return std::nullopt;
            auto round = (*value)["round"].get<std::int64_t>();
            if (*value != report_round(round)) return std::nullopt;
            return round;
          },
          [file] { return test::TempDir::read(file); }};
}

// Holds a function and not a finished saver, because the table is built before the test's
// temporary folder exists.
struct CrashCase {
  const char* name;
  test::StateFileSaver (*file)(const test::TempDir& dir);
};
using test::PrintTo;

class StateFileCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(StateFileCrash, KilledSaverLeavesTheOldOrTheNewContent) {
  test::TempDir dir;
  test::kill_saving_children(GetParam().file(dir), 20261216);
}

// One suite a row: each row forks 200 sanitized children, so ctest runs the rows side by side.
INSTANTIATE_TEST_SUITE_P(ClipDeletes, StateFileCrash, testing::Values(CrashCase{"clip deletes", clip_deletes}),
                         test::NameOfCase{});
INSTANTIATE_TEST_SUITE_P(RecordingReports, StateFileCrash,
                         testing::Values(CrashCase{"recording reports", recording_reports}), test::NameOfCase{});
INSTANTIATE_TEST_SUITE_P(PendingUpdate, StateFileCrash, testing::Values(CrashCase{"pending update", updates_pending}),
                         test::NameOfCase{});
INSTANTIATE_TEST_SUITE_P(DrillReport, StateFileCrash, testing::Values(CrashCase{"drill report", drill_report}),
                         test::NameOfCase{});

}  // namespace
}  // namespace tvl
