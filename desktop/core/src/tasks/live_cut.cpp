#include "tasks/live_cut.hpp"

#include <chrono>

#include "state/app.hpp"
#include "clips/counts.hpp"
#include "shell/shell.hpp"
#include "clips/cutting.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "media/cutter.hpp"
#include "recordings/store.hpp"

namespace tvl::tasks {

using state::GameClips;
using state::Status;

bool live_cut_should_stop(App& app, std::int64_t ended_ms) {
  if (installing_update(app)) return true;
  if (app.status.with([](const Status& s) { return s.recordingGame.has_value(); })) return true;
  return app.clock->unix_millis() - ended_ms > kGameClosingMs && game_process_running(app);
}

clips::Cutter live_clip_cutter(shell::Shell& shell, App& app, std::int64_t game_id, std::int64_t ended_ms) {
  return [&shell, &app, game_id, ended_ms](const std::vector<media::CutPiece>& pieces,
                                            const std::filesystem::path& output) {
    auto started = app.clock->steady();
    auto cut = media::cut_clip(pieces, output);
    if (cut) {
      auto render_ms = std::chrono::duration_cast<std::chrono::milliseconds>(app.clock->steady() - started).count();
      log::info(log::kAppTarget, "clip cut from the Live Client moments",
                {{"game_id", game_id},
                 {"since_end_s", (app.clock->unix_millis() - ended_ms) / 1000},
                 {"render_ms", static_cast<std::int64_t>(render_ms)}});
    }
    refresh_clip_counts(shell, app);
    emit_changed(shell);
    return cut;
  };
}

void cut_live_moments(shell::Shell& shell, App& app, const std::filesystem::path& game_dir) {
  auto recording = recordings::load_recording(game_dir);
  if (!recording) return;
  auto game_id = recording->game_id;
  auto ended_ms = recording->ended_ms;
  auto started = app.clock->steady();

  auto result = clips::cut_live_clips(game_dir, app.data_dir / "clips", live_clip_cutter(shell, app, game_id, ended_ms),
                                      [&app, ended_ms] { return live_cut_should_stop(app, ended_ms); });
  for (const auto& error : result.errors) log::warn(log::kAppTarget, "clip render failed", {{"error", error}});
  if (result.cut + result.skipped + result.errors.size() > 0) {
    double took_s = std::chrono::duration<double>(app.clock->steady() - started).count();
    log::info(log::kAppTarget, "Live Client clips cut at once; the footage stays for the decoded moments",
              {{"game_id", game_id}, {"clips", result.cut}, {"deferred", result.skipped}, {"took_s", took_s}});
  }
  refresh_clip_counts(shell, app);
  emit_changed(shell);
}

}  // namespace tvl::tasks
