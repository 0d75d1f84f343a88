#include "clips/upload.hpp"

#include <algorithm>

#include "api/endpoints.hpp"
#include "clips/store.hpp"
#include "files/digest.hpp"

namespace tvl::clips {

using recordings::Clip;

namespace {

constexpr const char* kClipContentType = "video/mp4";

std::unexpected<ClipError> fail(ClipError::Kind k) { return std::unexpected(ClipError{k, {}}); }
std::unexpected<ClipError> fail(api::ApiError e) { return std::unexpected(ClipError{ClipError::Kind::Api, std::move(e)}); }

}  // namespace

std::string clip_error_display(const ClipError& e) {
  switch (e.kind) {
    case ClipError::Kind::NotFound: return "clip not found";
    case ClipError::Kind::FileMissing: return "clip file is missing";
    case ClipError::Kind::TooLarge: return "clip is too large";
    case ClipError::Kind::ServerUnknown: return "the game's server is unknown yet";
    case ClipError::Kind::Api: return api::api_error_display(e.api);
    case ClipError::Kind::NotMarked: return "clip sent but not marked as sent";
  }
  return "clip not found";
}

std::optional<std::string> resolve_platform(const recordings::GameRecording& recording, const KnownPlatforms& known) {
  if (!recording.platform_id.empty()) return recording.platform_id;
  for (const auto& [game, platform] : known)
    if (game == recording.game_id && !platform.empty()) return platform;
  std::optional<std::string> only;
  for (const auto& [game, platform] : known) {
    if (platform.empty()) continue;
    if (only && *only != platform) return std::nullopt;
    only = platform;
  }
  return only;
}

api::ClipUpload clip_upload_request(const recordings::GameRecording& recording, const Clip& clip,
                                    const std::string& platform_id, std::uint64_t size, const std::string& sha256) {
  api::ClipUpload u;
  u.platform_id = platform_id;
  u.game_id = recording.game_id;
  u.start_s = clip.shown ? clip.shown->start_s : clip.start_s;
  u.end_s = clip.shown ? clip.shown->end_s : clip.end_s;
  if (!clip.tags.empty())
    u.kind = clip.tags.front().kind;
  else if (!clip.kinds.empty())
    u.kind = std::string(recordings::moment_kind_word(clip.kinds.front()));
  else
    u.kind = "request";
  u.size_bytes = size;
  u.sha256 = sha256;
  u.request_id = clip.request_id;
  for (auto k : clip.kinds) u.kinds.emplace_back(recordings::moment_kind_word(k));
  for (const auto& t : clip.tags)
    if (std::find(u.kinds.begin(), u.kinds.end(), t.kind) == u.kinds.end()) u.kinds.push_back(t.kind);
  for (const auto& m : recording.moments) {
    if (u.moments.size() >= api::kClipMomentsMax) break;
    if (m.t >= u.start_s && m.t <= u.end_s) u.moments.push_back({m.t, m.event, m.kind, m.champions});
  }
  for (const auto& t : clip.tags) {
    if (u.moment_ids.size() >= api::kClipMomentIdsMax) break;
    u.moment_ids.push_back(t.id);
  }
  if (clip.shown) {
    api::ShownWindow w;
    w.want_start_s = clip.start_s;
    w.want_end_s = clip.end_s;
    w.media_s = clip.shown->media_s;
    for (const auto& r : clip.shown->time_map) w.time_map.push_back({r.file_s, r.game_s, r.dur_s});
    u.shown = std::move(w);
  }
  return u;
}

namespace {

using Sent = std::expected<void, ClipError>;

// The site no longer knows a registration it refuses to complete, or whose storage URL is refused,
// with a plain client error; a lost, cut or garbled answer, a limit or a server error may have
// completed it or may let the same URL take the video later.
bool registration_gone(const api::ApiError& e) {
  return e.kind == api::ApiError::Kind::Http && e.status >= 400 && e.status < 500 && e.status != 408 &&
         e.status != 429;
}

runtime::Task<std::expected<void, api::ApiError>> complete_clip(api::Api& site, std::string server_id) {
  json::Json body = json::Json::object();
  body["clipId"] = std::move(server_id);
  auto done = co_await site.send_value("POST", std::string(api::endpoints::kClipsComplete), std::move(body));
  if (!done) co_return std::unexpected(done.error());
  co_return std::expected<void, api::ApiError>{};
}

// The site holds the clip now: a mark that is not saved would send it again, so the save is
// tried again, and a lasting failure leaves the mark owed for the next try.
Sent mark_sent(const LocatedClip& located, const OwedMark& stored, const std::string& clip_id, OwedMarks& owed) {
  for (int attempt = 0; attempt < kMarkSentTries; ++attempt) {
    if (mark_clip_sent(located.dir, stored.platform_id, stored.server_id, clip_id)) {
      owed.with([&](auto& marks) { marks.erase(clip_id); });
      return {};
    }
  }
  owed.with([&](auto& marks) { marks[clip_id] = OwedMark{stored.platform_id, stored.server_id, true}; });
  return fail(ClipError::Kind::NotMarked);
}

// What a clip whose video the site already holds still owes: the completion, then the mark.
runtime::Task<Sent> finish_stored(const LocatedClip& located, OwedMark stored, api::Api& site,
                                  const std::string& clip_id, OwedMarks& owed) {
  if (!stored.completed) {
    auto done = co_await complete_clip(site, stored.server_id);
    if (!done) {
      if (registration_gone(done.error())) {
        owed.with([&](auto& marks) { marks.erase(clip_id); });
        (void)forget_clip_stored(located.dir, stored.server_id, clip_id);
      }
      co_return fail(done.error());
    }
  }
  co_return mark_sent(located, stored, clip_id, owed);
}

// What this run or the index holds of the clip at the site: a registration, its stored video, its
// completion; none when the clip is still to be registered.
std::optional<OwedMark> owed_of(const LocatedClip& located, const KnownPlatforms& known, const std::string& clip_id,
                                OwedMarks& owed, bool& server_unknown) {
  auto kept = owed.with([&](const auto& marks) {
    auto it = marks.find(clip_id);
    return it == marks.end() ? std::nullopt : std::optional<OwedMark>(it->second);
  });
  if (kept || !located.clip.server_id) return kept;
  auto platform = resolve_platform(located.recording, known);
  server_unknown = !platform;
  if (!platform) return std::nullopt;
  return OwedMark{*platform, *located.clip.server_id, false};
}

// The clip's file checked and registered with the site: its mark, with the storage URL its video
// goes to (none when the site needs no video).
runtime::Task<std::expected<OwedMark, ClipError>> register_clip(const LocatedClip& located, const KnownPlatforms& known,
                                                                api::Api& site) {
  const auto& clip = located.clip;
  std::error_code ec;
  if (!fs::is_regular_file(clip.path, ec)) co_return fail(ClipError::Kind::FileMissing);
  auto digest = files::file_sha256(clip.path);
  // An empty file is a render that made nothing: there is no clip to send.
  if (!digest || digest->size == 0) co_return fail(ClipError::Kind::FileMissing);
  if (digest->size > kMaxClipBytes) co_return fail(ClipError::Kind::TooLarge);
  auto platform = resolve_platform(located.recording, known);
  if (!platform) co_return fail(ClipError::Kind::ServerUnknown);
  auto slot = co_await site.create_clip(clip_upload_request(located.recording, clip, *platform, digest->size, digest->sha256));
  if (!slot) co_return fail(slot.error());
  co_return OwedMark{*platform, slot->clip_id, slot->upload_url.empty(), slot->upload_url};
}

// The video put to its registration's storage URL. A failed PUT keeps the registration for the
// next try, which puts to the same URL; a `retried` PUT that the storage refuses with a plain
// client error (its URL expired or unknown) drops it, so the try after registers afresh. Once
// stored, the clip owes only its completion, in memory and in the index.
runtime::Task<Sent> store_video(const LocatedClip& located, OwedMark& held, bool retried, api::Api& site,
                                const std::string& clip_id, OwedMarks& owed) {
  std::error_code ec;
  if (!fs::is_regular_file(located.clip.path, ec)) co_return fail(ClipError::Kind::FileMissing);
  auto put = co_await site.put_file(held.put_to, located.clip.path, kClipContentType);
  if (!put) {
    const bool gone = retried && registration_gone(put.error());
    owed.with([&](auto& marks) {
      if (gone)
        marks.erase(clip_id);
      else
        marks[clip_id] = held;
    });
    co_return fail(put.error());
  }
  held.put_to.clear();
  owed.with([&](auto& marks) { marks[clip_id] = held; });
  (void)mark_clip_stored(located.dir, held.platform_id, held.server_id, clip_id);
  co_return Sent{};
}

}  // namespace

runtime::Task<std::expected<void, ClipError>> upload_clip(KnownPlatforms known, api::Api& site, fs::path recordings_dir,
                                                          std::string clip_id, OwedMarks& owed) {
  auto located = locate_clip(recordings_dir, clip_id);
  if (!located) co_return fail(ClipError::Kind::NotFound);
  if (located->clip.uploaded) {
    owed.with([&](auto& marks) { marks.erase(clip_id); });
    co_return Sent{};
  }
  // A clip registered or stored before (this run, or kept in the index across a restart) is never
  // registered again, and a video stored is never sent again.
  bool server_unknown = false;
  auto held = owed_of(*located, known, clip_id, owed, server_unknown);
  if (server_unknown) co_return fail(ClipError::Kind::ServerUnknown);
  const bool registered_before = held.has_value();
  if (!held) {
    auto registered = co_await register_clip(*located, known, site);
    if (!registered) co_return std::unexpected(registered.error());
    held = std::move(*registered);
  }
  if (!held->put_to.empty()) {
    auto stored = co_await store_video(*located, *held, registered_before, site, clip_id, owed);
    if (!stored) co_return stored;
  }
  auto finished = co_await finish_stored(*located, std::move(*held), site, clip_id, owed);
  co_return finished;
}

runtime::Task<std::expected<void, ClipError>> relink_sent_clip(KnownPlatforms known, api::Api& site,
                                                               fs::path recordings_dir, std::string clip_id) {
  auto located = locate_clip(recordings_dir, clip_id);
  if (!located) co_return fail(ClipError::Kind::NotFound);
  const auto& clip = located->clip;
  if (!clip.link_owed || !clip.uploaded) co_return std::expected<void, ClipError>{};
  auto digest = files::file_sha256(clip.path);
  if (!digest) co_return fail(ClipError::Kind::FileMissing);
  auto platform = resolve_platform(located->recording, known);
  if (!platform) co_return fail(ClipError::Kind::ServerUnknown);
  auto slot = co_await site.create_clip(clip_upload_request(located->recording, clip, *platform, digest->size, digest->sha256));
  if (!slot) co_return fail(slot.error());
  (void)settle_link_owed(located->dir, clip_id);
  co_return std::expected<void, ClipError>{};
}

}  // namespace tvl::clips
