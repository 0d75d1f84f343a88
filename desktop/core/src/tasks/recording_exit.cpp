/*
 * Closes a running recording when the program ends, with the caller blocked for a bounded time
 * only. The live-game task leaves its executor and close function through set; close takes both
 * out, starts the coroutine on that executor and waits on a future for it. The coroutine,
 * close_recording_at_exit, stops the recorder and saves the game's index.
 */
#include "tasks/recording_exit.hpp"

#include <future>
#include <memory>

#include "files/store_error.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "tasks/game_so_far.hpp"
#include "tasks/live_recorder.hpp"

namespace tvl::tasks {

namespace {

runtime::Task<void> close_then_tell(RecordingAtExit::Close close, std::shared_ptr<std::promise<void>> done) {
  try {
    co_await close();
  } catch (const std::exception& e) {
    log::error(log::kAppTarget, "recording not closed at the end", {{"error", e.what()}});
  }
  // Reached after a caught failure too, so an error ends the wait early instead of using up the
  // whole limit.
  done->set_value();
}

}  // namespace

void RecordingAtExit::set(runtime::Executor executor, Close close) {
  std::lock_guard lock(mutex_);
  executor_ = std::move(executor);
  close_ = std::move(close);
}

bool RecordingAtExit::close(std::chrono::milliseconds limit) {
  std::optional<runtime::Executor> executor;
  Close close;
  {
    std::lock_guard lock(mutex_);
    executor = std::move(executor_);
    close = std::move(close_);
    // A moved-from optional still counts as filled, so it is emptied here; a second call then
    // finds no executor and returns true.
    executor_.reset();
  }
  if (!executor || !close) return true;
  // Shared with the coroutine, which may still set it after this function has given up waiting.
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  runtime::spawn(*executor, "close recording at exit", close_then_tell(std::move(close), done));
  if (ended.wait_for(limit) == std::future_status::ready) return true;
  log::warn(log::kAppTarget, "recording not closed before the end", {{"waited_ms", limit.count()}});
  return false;
}

runtime::Task<void> close_recording_at_exit(LiveRecorderState& st) {
  st.armed.reset();
  if (!st.recording) co_return;
  auto rec = std::move(*st.recording);
  // Emptied before the first co_await, so the task's rounds no longer find a running recording
  // while this one is being stopped.
  st.recording.reset();
  auto shared = rec.recorder.shared();
  auto segments = co_await stop_job(std::move(rec.recorder));
  st.kept.insert(st.kept.end(), segments.begin(), segments.end());
  if (!st.track.game) co_return;
  // Copies: the task's rounds go on beside the save.
  auto work = runtime::blocking([folder = rec.folder, game_id = rec.game_id, kept = st.kept, shared,
                                 game = *st.track.game, players = st.players] {
    return save_game_so_far(folder, game_id, kept, *shared, game, players);
  });
  auto saved = co_await std::move(work);
  if (!saved) {
    log::warn(log::kAppTarget, "recording checkpoint not saved", {{"error", files::store_error_display(saved.error())}});
    co_return;
  }
  log::info(log::kAppTarget, "recording closed at the end", {{"game_id", rec.game_id}, {"segments", st.kept.size()}});
}

}  // namespace tvl::tasks
