#pragma once
// The bench of the replay step and the run steps: a loop on the manual clock, a temporary folder
// as the client's replays folder, the fake client and site, and the sync state they change.
#include "support/sync_fakes.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"
#include "sync/steps.hpp"

namespace tvl::sync::test {

inline constexpr std::int64_t kNow = 1'700'000'000;

struct SyncRig {
  tvl::test::Loop loop;
  tvl::test::TempDir dir;
  FakeClient client;
  FakeSite site{loop.clock};
  SyncState state;

  SyncRig() { client.folder = dir.path(); }

  // One replay step of `job` at kNow, with the state's downloads and measured speed.
  void step(Job& job, SyncGate gate = SyncGate::Free, std::string phase = "None", StopCheck stop = {}) {
    StepInputs in{loop.clock, client, site, std::move(phase), kNow, gate, std::move(stop)};
    loop.run(replay_step(in, job, state.downloads, state.up_bps));
  }
  std::optional<std::int64_t> ended(const char* phase) { return loop.run(ended_game_step(client, state, phase, kNow)); }
  PassReport pass(std::int64_t now, SyncGate gate = SyncGate::Free) {
    return loop.run(replay_pass(loop.clock, client, site, state, now, gate, StopCheck{}));
  }
};

}  // namespace tvl::sync::test
