/*
 * Cuts the clips of a game that just ended and keeps the pages current while they land. The index
 * gives the game id and the end time; the clip store then gets two callbacks, one that cuts and
 * announces a clip and one that says when to stop. Both hold the caller's peers by reference, so
 * neither may outlive them.
 */
#include "tasks/live_cut.hpp"

#include <chrono>

#include "shell/shell.hpp"
#include "clips/cutting.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "media/cutter.hpp"
#include "recordings/store.hpp"

namespace tvl::tasks {

using state::Status;

bool live_cut_should_stop(const FolderPeers& peers, std::int64_t ended_ms) {
  if (peers.gates.installing_update()) return true;
  if (peers.status->with([](const Status& s) { return s.recordingGame.has_value(); })) return true;
  // The process is asked about only past the closing time. For a game that ended at 1,000,000 the
  // cut goes on at 1,060,000, since 60,000 is not above the limit; from 1,060,001 a running
  // process stops it.
  return peers.clock->unix_millis() - ended_ms > kGameClosingMs && peers.gates.game_process();
}

clips::Cutter live_clip_cutter(const FolderPeers& peers, std::int64_t game_id, std::int64_t ended_ms) {
  return [&peers, game_id, ended_ms](const std::vector<media::CutPiece>& pieces, const std::filesystem::path& output) {
    auto& clock = *peers.clock;
    // The render time is measured on the steady clock, which wall clock changes do not touch; the
    // time since the end needs the wall clock, as `ended_ms` is read from it.
    auto started = clock.steady();
    auto cut = media::cut_clip(pieces, output);
    if (cut) {
      auto render_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady() - started).count();
      log::info(log::kAppTarget, "clip cut from the Live Client moments",
                {{"game_id", game_id},
                 {"since_end_s", (clock.unix_millis() - ended_ms) / 1000},
                 {"render_ms", static_cast<std::int64_t>(render_ms)}});
    }
    // Also runs after a failed cut, whose result goes back to the caller unchanged.
    peers.refresh_clip_counts();
    emit_changed(*peers.shell);
    return cut;
  };
}

void cut_live_moments(const FolderPeers& peers, const std::filesystem::path& game_dir) {
  auto recording = recordings::load_recording(game_dir);
  if (!recording) return;
  auto game_id = recording->game_id;
  auto ended_ms = recording->ended_ms;
  auto& clock = *peers.clock;
  auto started = clock.steady();

  auto result = clips::cut_live_clips(game_dir, peers.clips_dir(), live_clip_cutter(peers, game_id, ended_ms),
                                      [&peers, ended_ms] { return live_cut_should_stop(peers, ended_ms); });
  for (const auto& error : result.errors) log::warn(log::kAppTarget, "clip render failed", {{"error", error}});
  // Stays quiet when no clip was cut, deferred or failed.
  if (result.cut + result.skipped + result.errors.size() > 0) {
    double took_s = std::chrono::duration<double>(clock.steady() - started).count();
    log::info(log::kAppTarget, "Live Client clips cut at once; the footage stays for the decoded moments",
              {{"game_id", game_id}, {"clips", result.cut}, {"deferred", result.skipped}, {"took_s", took_s}});
  }
  // Covers the case where the cutter never ran, such as when every clip was deferred.
  peers.refresh_clip_counts();
  emit_changed(*peers.shell);
}

}  // namespace tvl::tasks
