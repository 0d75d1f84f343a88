/*
 * Collects the facts a game's capture outcome starts from and stores finished outcomes.
 * outcome_context gathers settings, hardware mark, Windows version, profile label and game.cfg
 * into one value, with the user's names masked in the system and profile texts. save_outcome later
 * edits the outcome file and logs the result only once it is stored.
 */
#include "tasks/recording_outcome.hpp"

#include <iterator>

#include "capture/report.hpp"
#include "embed/version.hpp"
#include "files/foreign.hpp"
#include "league/locate.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "state/app.hpp"
#include "tasks/masking.hpp"
#include "text/utf8.hpp"

namespace tvl::tasks {

using state::Settings;
using state::windows_version;

namespace {

// A game.cfg is a few kilobytes; anything far larger is not the game's file.
constexpr std::size_t kMaxGameCfgBytes = 1 << 20;

}  // namespace

std::optional<std::string> read_game_cfg(const league::Locator* locator) {
  if (!locator) return std::nullopt;
  // The folder is asked for on each call, so the path follows whatever install folder the locator
  // currently knows.
  const std::filesystem::path file = std::filesystem::path(locator->league_folder()) / "Config" / "game.cfg";
  // The install folder may be writable by others: no FIFO, device or other user's file.
  auto text = files::read_foreign(file, kMaxGameCfgBytes);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

bool game_fullscreen(const league::Locator* locator) {
  auto cfg = read_game_cfg(locator);
  // A file that cannot be read and a missing window mode both count as not full screen, so false
  // does not prove that the game runs in a window.
  if (!cfg) return false;
  auto mode = capture::cfg_window_mode(*cfg);
  return mode && *mode == 0;
}

OutcomeContext outcome_context(const OutcomePeers& peers, std::int64_t game_id, std::int64_t queue_id) {
  // Both settings are copied in one visit, so they belong to the same state of the settings even
  // if these change right after.
  auto [quality, enabled] =
      peers.profile.settings->with([](const Settings& s) { return std::pair{s.recordQuality, s.recording}; });
  const auto& system = *peers.system;
  OutcomeContext c;
  c.app_version = embed::kAppVersion;
  c.pc = capture::load_hardware_mark(hardware_mark_file(peers.data_dir)).pc;
  c.os = mask_user_text(system, windows_version(peers.registry.get()));
  c.profile = mask_user_text(system, capture::profile_label(current_profile(peers.profile)));
  c.game_cfg = read_game_cfg(peers.locator);
  c.quality = std::move(quality);
  c.enabled = enabled;
  c.game_id = game_id;
  c.queue_id = queue_id;
  return c;
}

std::string no_clip_why(const recordings::GameRecording& r) {
  // The order carries the meaning: each answer holds only because the earlier ones were ruled out.
  // The last one, for example, implies that there are segments, a known start time and at least
  // one span.
  if (r.segments.empty()) return "no footage on disk";
  if (!r.clock.synced) return "the game's start time is not known";
  if (r.spans.empty()) return "no moment in this game";
  return "no moment inside the recorded part";
}

void log_recording_outcome(const capture::CaptureOutcome& outcome) {
  log::info(log::kAppTarget, "recording outcome",
            {{"stage", outcome.stage},
             {"armed", outcome.armed},
             {"started", outcome.capture_started},
             {"arrived", outcome.frames_arrived},
             {"taken", outcome.frames_taken},
             {"failed", outcome.frames_failed},
             {"segments", outcome.segments_closed},
             {"clips", outcome.clips_cut},
             {"sent", outcome.clips_sent},
             {"end", outcome.end_reason}});
}

bool save_outcome(const std::filesystem::path& data_dir, runtime::Clock& clock, std::int64_t game_id,
                  const capture::CaptureOutcome& outcome, bool tell_failure) {
  const auto now_ms = clock.unix_millis();
  // The edit runs on the outcome box as a whole, so the outcomes of other games stay in the file
  // beside this one. The time is read before the edit and does not include a wait for the file.
  auto saved = capture::edit_outcomes(data_dir / capture::kOutcomeFile, [&](capture::Outbox& box) {
    capture::record_outcome(box, game_id, now_ms, outcome);
  });
  if (saved) {
    log_recording_outcome(outcome);
    return true;
  }
  if (tell_failure)
    log::warn(log::kAppTarget, "recording outcome not saved", {{"error", files::store_error_display(saved.error())}});
  return false;
}

}  // namespace tvl::tasks
