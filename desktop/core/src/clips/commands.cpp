#include "clips/commands.hpp"

#include <algorithm>

#include "api/api.hpp"
#include "api/endpoints.hpp"
#include "clips/delete_sender.hpp"
#include "clips/deletes.hpp"
#include "clips/store.hpp"
#include "clips/upload.hpp"
#include "files/atomic.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "media/cutter.hpp"
#include "media/picture.hpp"
#include "shell/shell.hpp"
#include "text/encode.hpp"

namespace tvl::clips {


namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJpegDataUrl = "data:image/jpeg;base64,";

std::int64_t unix_now(const ClipPeers& peers) { return std::max<std::int64_t>(0, peers.clock->unix_seconds()); }

Answer clip_failure(const char* text) { return std::unexpected(std::string(text)); }

// The first local clip with exactly this id (recordings newest first, clips in stored order).
std::optional<recordings::ClipRow> local_clip(const ClipPeers& peers, const std::string& id) {
  for (auto& entry : clips::list_all_clips(peers.recordings_dir()))
    if (entry.row.id == id) return std::move(entry.row);
  return std::nullopt;
}

// The same on the blocking pool: the catalogue looks at what changed since its last look.
runtime::Task<std::optional<recordings::ClipRow>> find_local_clip(ClipPeers peers, std::string id) {
  auto work = runtime::blocking([peers, id] { return local_clip(peers, id); });
  auto found = co_await std::move(work);
  co_return found;
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end() && p != path.end();
}

// The picture kept beside a video; a missing, unreadable or empty file is no picture.
std::optional<std::string> kept_picture(const fs::path& picture) {
  auto bytes = files::read(picture);
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::move(*bytes);
}

// The site's copy of a local clip is queued; a failed queue save takes the local mark back so the
// index and the queue agree.
Answer queue_server_copy(const ClipPeers& peers, const std::string& clip_id, const std::string& server_id,
                         std::int64_t now) {
  if (clips::enqueue_delete(*peers.deletes, server_id, now, kClipDeleteDueS) != clips::QueueChange::NotSaved)
    return json::Json(nullptr);
  (void)clips::edit_saved_clip(peers.recordings_dir(), clip_id, false);
  return clip_failure(kClipDeletionNotSaved);
}

}  // namespace

std::optional<fs::path> clip_video_inside(const fs::path& data_dir, const std::string& path) {
  fs::path video(path);
  if (!video.is_absolute() || video.extension() != ".mp4") return std::nullopt;
  std::error_code ec;
  auto real = fs::weakly_canonical(video, ec);
  if (ec) return std::nullopt;
  auto root = fs::weakly_canonical(data_dir, ec);
  if (ec || !lies_inside(real, root) || real.extension() != ".mp4") return std::nullopt;
  return real;
}

runtime::Task<Answer> cloud_clips(ClipPeers peers, api::CloudQuery query) {
  auto answer = co_await peers.api->send_value("GET", api::endpoints::clips_list(api::clips_query(query)));
  if (!answer) co_return std::unexpected(api::api_error_display(answer.error()));
  // Read after the site answered, so a deletion queued meanwhile is hidden too.
  clips::hide_pending_deletes(*answer, clips::pending_delete_ids(*peers.deletes));
  co_return std::move(*answer);
}

runtime::Task<Answer> send_clip(shell::Shell& shell, ClipPeers peers, std::string id) {
  auto known = peers.known_platforms();
  auto sent = co_await clips::upload_clip(std::move(known), *peers.api, peers.recordings_dir(), std::move(id),
                                          *peers.owed_marks);
  log::info(log::kAppTarget, "clip send", {{"ok", sent.has_value()}});
  emit_changed(shell);
  if (!sent) co_return std::unexpected(clips::clip_error_display(sent.error()));
  co_return json::Json(nullptr);
}

runtime::Task<shell::TextAnswer> list_clips(ClipPeers peers) {
  // Each recording's rows are written once, when the catalogue reads its index.
  auto work = runtime::blocking([peers] { return shell::JsonText{clips::clip_rows_json(peers.recordings_dir())}; });
  auto answer = co_await std::move(work);
  co_return answer;
}

namespace {

enum class OpenWay { Play, Show };

// Finds the clip and hands its video to the opener as one path, never through a shell.
runtime::Task<Answer> open_clip_video(shell::Shell& shell, ClipPeers peers, std::string id, OpenWay way) {
  auto clip = co_await find_local_clip(peers, id);
  if (!clip) co_return clip_failure(kClipNotFound);
  auto video = clip_video_inside(peers.data_dir, clip->path);
  if (!video) co_return clip_failure(kClipFileRefused);
  auto opened = way == OpenWay::Play ? shell.open_file(*video) : shell.reveal_file(*video);
  if (!opened) co_return std::unexpected(shell::error_text(opened.error()));
  co_return json::Json(nullptr);
}

}  // namespace

runtime::Task<Answer> play_clip(shell::Shell& shell, ClipPeers peers, std::string id) {
  return open_clip_video(shell, std::move(peers), std::move(id), OpenWay::Play);
}

runtime::Task<Answer> show_clip(shell::Shell& shell, ClipPeers peers, std::string id) {
  return open_clip_video(shell, std::move(peers), std::move(id), OpenWay::Show);
}

runtime::Task<Answer> clip_thumb(ClipPeers peers, std::string id) {
  auto clip = co_await find_local_clip(peers, id);
  if (!clip) co_return clip_failure(kClipNotFound);
  // The picture is written beside the video: only beside a video of the data folder.
  auto video = clip_video_inside(peers.data_dir, clip->path);
  if (!video) co_return clip_failure(kClipFileRefused);
  auto work = runtime::blocking([video = *video]() -> std::expected<std::string, std::string> {
    auto picture = recordings::clip_picture_path(video);
    if (auto kept = kept_picture(picture)) return std::move(*kept);
    auto made = media::export_frame(video, kClipPictureWidth);
    if (!made) return std::unexpected(std::string(media::kMediaErrorPrefix) + made.error());
    // Through a temporary file and a rename, so a reader never sees half a picture. A failed
    // write only means the next call makes it again.
    fs::path tmp = picture;
    tmp += ".tmp";
    (void)files::save(picture, tmp, [&] { return *made; });
    return std::move(*made);
  });
  auto bytes = co_await std::move(work);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return json::Json(std::string(kJpegDataUrl) + text::base64(*bytes));
}

runtime::Task<Answer> delete_clip(shell::Shell& shell, ClipPeers peers, std::string id, bool local) {
  auto now = unix_now(peers);
  if (local) {
    auto edited = clips::edit_saved_clip(peers.recordings_dir(), id, true);
    if (!edited)
      co_return clip_failure(edited.error() == clips::EditFailure::NotFound ? kClipNotFound : kClipChangeNotSaved);
    if (edited->server_id) {
      auto queued = queue_server_copy(peers, id, *edited->server_id, now);
      if (!queued) co_return queued;
    }
  } else {
    switch (clips::enqueue_delete(*peers.deletes, id, now, kClipDeleteDueS)) {
      case clips::QueueChange::Refused: co_return clip_failure(kBadClipId);
      case clips::QueueChange::NotSaved: co_return clip_failure(kClipDeletionNotSaved);
      case clips::QueueChange::Unchanged:
      case clips::QueueChange::Saved: break;
    }
  }
  runtime::spawn(shell.executor(), "clip delete sender", clip_delete_sender(peers));
  emit_changed(shell);
  co_return json::Json(nullptr);
}

runtime::Task<Answer> restore_clip(shell::Shell& shell, ClipPeers peers, std::string id, bool local) {
  Answer answer = json::Json(false);
  std::optional<std::string> server_id = local ? std::nullopt : std::optional<std::string>(id);
  bool local_cleared = false;
  if (local) {
    auto edited = clips::edit_saved_clip(peers.recordings_dir(), id, false);
    if (!edited && edited.error() == clips::EditFailure::NotSaved) answer = clip_failure(kClipChangeNotSaved);
    if (edited) {
      local_cleared = true;
      server_id = edited->server_id;
      answer = json::Json(!server_id.has_value());
    }
  }
  if (server_id) {
    switch (clips::remove_delete(*peers.deletes, *server_id)) {
      case clips::QueueChange::Saved: answer = json::Json(true); break;
      case clips::QueueChange::NotSaved:
        // The deletion still goes out: the local clip keeps its mark, as the queue says.
        if (local_cleared) (void)clips::edit_saved_clip(peers.recordings_dir(), id, true);
        answer = clip_failure(kClipDeletionNotSaved);
        break;
      case clips::QueueChange::Refused:
      case clips::QueueChange::Unchanged: answer = json::Json(false); break;
    }
  }
  emit_changed(shell);
  co_return answer;
}

}  // namespace tvl::clips
