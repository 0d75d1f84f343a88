#pragma once
// One scripted ranked game against the app's live-game recorder: the fake League client (phase
// and session), the fake game (Live Client Data on 127.0.0.1: game time, events, players), the
// fake site behind the App, and a capture path that writes a real short segment file every
// segment length of virtual time. Rounds run on the virtual clock, so minutes of a game take
// seconds. Later tasks of a game (post-game, uploads) can be driven on the same rig.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/app_rig.hpp"
#include "tasks/live_recorder.hpp"
#include "support/fake_capture_path.hpp"
#include "support/fake_game.hpp"
#include "support/league_bench.hpp"

namespace tvl::test {

struct RankedGameRig {
  AppRig rig;
  LeagueBench bench;
  FakeGame game{bench.ca};
  FakeCapturePath capture;
  tasks::LivePeers peers;
  tasks::LiveRecorderState state;

  // The member's name in the game and the champion.
  std::string player = "Ana#BR1";
  std::string champion = "Ahri";

  // With a real capture path: this much real time passes between rounds, and the virtual clock
  // follows the real one (its wall set to the system's at the first round, then both its clocks
  // moved on by the real time each round took), so the footage's times and the game clock agree.
  std::optional<std::chrono::milliseconds> real_pause;

  RankedGameRig();
  ~RankedGameRig();

  std::filesystem::path folder(std::int64_t game_id) const {
    return rig.dir.path() / "recordings" / std::to_string(game_id);
  }
  std::int64_t now_s() { return rig.loop.clock.unix_seconds(); }

  // The client shows the game in progress with its session; the game's statistics do not answer
  // yet (the loading screen).
  void enter_game(std::int64_t game_id, std::int64_t queue_id = 420);
  // The game clock starts now: from here on every round answers the game time, which runs on
  // with monotonic time whatever the wall clock does.
  void start_game_clock();
  // A kill by the member at game second `t`.
  void member_kill(double t);
  void end_game_event();
  // The client leaves the game (the phase given).
  void leave(std::string phase = "EndOfGame");

  // One round and its pause; closes a segment of the scripted capture whenever one is due.
  tasks::RoundKind round();
  // Rounds until the virtual clock's monotonic time has moved `seconds` on.
  void play(std::int64_t seconds);
  // Waits for the jobs the rounds started.
  void settle() { rig.loop.settle(); }

 private:
  void feed_capture();
  double game_seconds() const;
  std::optional<runtime::Instant> clock_started_;
  std::optional<runtime::Instant> real_round_;  // the real time of the last round, with real_pause
  // The scripted capture's times: the labels the recorder hands over, else mapped at its start as
  // a real capture maps them.
  runtime::WallLabels labels_;
  std::filesystem::path sample_segment_;
  std::int64_t next_segment_at_ms_ = 0;
  std::uint32_t segment_index_ = 0;
  std::shared_ptr<capture::RecorderShared> fed_;
};

}  // namespace tvl::test
