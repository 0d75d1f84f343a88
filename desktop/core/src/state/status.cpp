/*
 * Changes the shared `Status` and answers questions about it, and turns the recorder's state into
 * JSON and back. Each setter compares the new value with an old one, stores it under the lock and
 * calls `changed` after the lock's callback has returned. The clip counts take the same path: the
 * recordings folder is read first, then the list goes through `set_clips_waiting`.
 */
#include "state/status.hpp"

#include "clips/counts.hpp"
#include "files/data_dir.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "shell/shell.hpp"

namespace tvl::state {

void refresh_clip_counts(shell::Shell& shell, const std::filesystem::path& data_dir, runtime::Locked<Status>& status) {
  // Reads the folder before the status is locked, so slow disk work does not hold up other users
  // of the status.
  auto list = clips::clips_waiting(files::recordings_dir(data_dir));
  set_clips_waiting(status, std::move(list), [&shell] { shell::emit_changed(shell); });
}

void set_client_state(runtime::Locked<Status>& status, std::string_view text, const Changed& changed) {
  // Comparing and storing happen in one locked step, so no other writer can slip between them.
  // Logging and `changed` stay outside it.
  bool differs = status.with([&](Status& s) {
    if (s.client == text) return false;
    s.client = std::string(text);
    return true;
  });
  if (!differs) return;
  log::info(log::kAppTarget, "client state", {{"phase", text}});
  if (changed) changed();
}

void set_recorder_state(runtime::Locked<Status>& status, RecorderState& previous, RecorderState next,
                        std::optional<std::int64_t> game_id, const Changed& changed) {
  // Compares with the caller's copy, not with `status.rec`, so a state written there by other
  // means is not noticed here.
  if (next == previous) return;
  // A frame rate that moves while capturing is stored and shown but not worth a log line.
  bool fps_only = std::holds_alternative<rec::Capturing>(next) && std::holds_alternative<rec::Capturing>(previous);
  if (!fps_only) log::info(log::kAppTarget, "recorder state", {{"state", status_text(next)}, {"game_id", game_id.value_or(0)}});
  // Has to be a copy made before the next line, which moves `next` away.
  previous = next;
  status.with([&](Status& s) { s.rec = std::move(next); });
  if (changed) changed();
}

void set_clips_waiting(runtime::Locked<Status>& status, std::vector<GameClips> list, const Changed& changed) {
  bool differs = status.with([&](Status& s) {
    // The order of the games counts too: the same entries in another order are a change.
    if (s.clipsWaiting == list) return false;
    s.clipsWaiting = std::move(list);
    return true;
  });
  if (differs && changed) changed();
}

bool work_running(const runtime::Locked<Status>& status) {
  return status.with([](const Status& s) { return s.work_count != 0; });
}

HoldProbe hold_probe(const Status& s, std::int64_t now) {
  // Any one reason is enough. With 2 of 3 clips sent the program is busy, with 3 of 3 it is not.
  // Both times are exclusive ends: `busy_until` 100 holds at 99 and no longer at 100, and 0 never
  // holds for a present-day `now`.
  bool busy = s.syncing || s.recordingGame.has_value() || s.work_count > 0 || s.clipsSent < s.clipsTotal ||
              now < s.fast_sync_until || now < s.busy_until;
  return {s.client, busy};
}

}  // namespace tvl::state

namespace tvl::json {

// `out` is assigned only once the whole variant has been read, so a failed read leaves it as it
// was. A name that `recorder_state_name` gives has to be matched here too, or a written state
// could not be read back.
bool Codec<state::RecorderState>::read(const Json& j, state::RecorderState& out, std::string& err,
                                     std::string_view path) {
  if (!j.is_object()) return detail::fail(err, path, "expected object");
  auto tag = j.find("state");
  if (tag == j.end() || !tag->is_string()) return detail::fail(err, path, "missing member \"state\"");
  const auto& name = tag->get_ref<const std::string&>();
  if (name == "off") out = state::rec::Off{};
  else if (name == "waiting") out = state::rec::Waiting{};
  else if (name == "armed") out = state::rec::Armed{};
  else if (name == "capturing") {
    // `{"state":"capturing","fps":60}` gives `Capturing{60}`; without `fps` the read fails instead
    // of assuming 0.
    auto fps = j.find("fps");
    if (fps == j.end()) return detail::fail(err, path, "missing member \"fps\"");
    std::uint32_t v = 0;
    if (!Codec<std::uint32_t>::read(*fps, v, err, detail::join(path, "fps"))) return false;
    out = state::rec::Capturing{v};
  } else if (name == "error") {
    auto reason = j.find("reason");
    if (reason == j.end()) return detail::fail(err, path, "missing member \"reason\"");
    std::string v;
    if (!Codec<std::string>::read(*reason, v, err, detail::join(path, "reason"))) return false;
    out = state::rec::Error{std::move(v)};
  } else {
    return detail::fail(err, path, "unknown variant \"" + name + "\"");
  }
  return true;
}

OrderedJson Codec<state::RecorderState>::write(const state::RecorderState& v) {
  OrderedJson o = OrderedJson::object();
  o["state"] = std::string(state::recorder_state_name(v));
  // Only the variant that owns the member writes it, which is what `read` requires: `fps` for
  // capturing, `reason` for an error.
  if (auto* c = std::get_if<state::rec::Capturing>(&v)) o["fps"] = c->fps;
  if (auto* e = std::get_if<state::rec::Error>(&v)) o["reason"] = e->reason;
  return o;
}

}  // namespace tvl::json
