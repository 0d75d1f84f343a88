/*
 * Sends one recording's missing parts in manifest order and reports how the attempt ended.
 * Claiming the recording gives the site's id and its list of parts already held, and that list,
 * not the local index, decides what is skipped. Each part then goes through address, upload and
 * completion, and the last completion's answer says whether the site holds everything. Progress is
 * written to the index after each part, so an error or pause later on keeps what was recorded.
 */
#include "recordings/upload.hpp"

#include <algorithm>
#include <mutex>

#include "api/api.hpp"
#include "api/endpoints.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "recordings/budget.hpp"
#include "recordings/store.hpp"
#include "text/encode.hpp"

namespace tvl::recordings {

namespace {

struct PartUrl {
  std::string url;
  static constexpr auto json_fields() { return std::tuple{json::field("url", &PartUrl::url)}; }
};

struct PartDone {
  bool confirmed = false;
  static constexpr auto json_fields() { return std::tuple{json::field("confirmed", &PartDone::confirmed)}; }
};

// A part the site lists but has not marked uploaded counts as missing and is sent again.
bool site_holds(const api::RecordingState& state, std::uint32_t index) {
  return std::any_of(state.parts.begin(), state.parts.end(),
                     [&](const api::PartState& p) { return p.index == index && p.uploaded; });
}

// One load-change-save of the index under the store lock; a failed save is logged and passed
// over (the site's own record of the parts lets the next upload catch up).
template <class Change>
void update_index(const std::filesystem::path& dir, std::string_view what, Change change) {
  // The record is loaded afresh because others may have changed it during the network waits;
  // saving the upload's earlier copy would undo their changes. `change` runs with this lock held,
  // so it must not take the lock again.
  std::lock_guard lock(recording_store_lock());
  auto r = load_recording(dir);
  if (!r) return;
  change(*r);
  (void)save_recording_or_log(*r, dir, what);
}

// One part to the site: its storage address, the upload, then the completion with its digest.
// Answers whether the site now holds the whole recording.
runtime::Task<std::expected<bool, api::ApiError>> send_part(api::Api& api, std::string id, RecordingPart part,
                                                            std::filesystem::path file) {
  // The id becomes part of the request path, so anything but hex digits and dashes is refused
  // before a request is built.
  if (!recording_id_ok(id)) co_return std::unexpected(api::ApiError::unexpected());
  auto url = co_await api.send_typed<PartUrl>("POST", api::endpoints::recording_part_url(id, part.index));
  if (!url) co_return std::unexpected(url.error());
  // The digest sent with the file is the manifest's own, and the completion below repeats it
  // together with the size, so both requests describe the same bytes.
  auto put = co_await api.put_part(url->url, file, part.sha256);
  if (!put) co_return std::unexpected(put.error());

  if (!recording_id_ok(id)) co_return std::unexpected(api::ApiError::unexpected());
  json::Json body = json::Json::object();
  body["sha256"] = part.sha256;
  body["sizeBytes"] = part.size_bytes;
  auto done = co_await api.send_typed<PartDone>("POST", api::endpoints::recording_part_complete(id, part.index),
                                                std::move(body));
  if (!done) co_return std::unexpected(done.error());
  co_return done->confirmed;
}

}  // namespace

bool recording_id_ok(std::string_view id) { return text::hex_or_dash(id); }

runtime::Task<std::expected<UploadOutcome, api::ApiError>> upload_recording(api::Api& api, std::filesystem::path dir,
                                                                            std::string platform_id,
                                                                            std::string app_version,
                                                                            std::function<bool()> stop,
                                                                            PartHasher hasher) {
  using Result = std::expected<UploadOutcome, api::ApiError>;
  auto recording = load_recording(dir);
  if (!recording) co_return Result(upload::NothingToSend{});
  auto manifest = build_manifest(*recording, platform_id, app_version, hasher);
  if (!manifest) co_return Result(upload::NothingToSend{});

  auto state = co_await api.claim_recording(manifest_json(*manifest));
  if (!state) co_return std::unexpected(state.error());
  // An empty id means the site has not taken the recording yet; its own delay is used if it gave
  // one, otherwise 60 seconds.
  if (state->recording_id.empty()) co_return Result(upload::RetryLater{state->retry_after_s.value_or(kDefaultRetryS)});
  const std::string id = state->recording_id;

  bool confirmed = state->confirmed;
  std::uint32_t sent = 0;
  for (const auto& part : manifest->segments) {
    if (site_holds(*state, part.index)) continue;
    // Once the site confirms the whole recording, the remaining parts need no sending, even if its
    // list from the claim lacked them.
    if (confirmed) break;
    if (stop()) co_return Result(upload::Paused{sent});
    // An oversized part is left out without ending the attempt or adding to `sent`; the other
    // parts still go.
    if (part.size_bytes > kMaxPartBytes) {
      log::warn(log::kRecordingUploadTarget, "recording part too large: not sent",
                {{"game_id", recording->game_id}, {"part", part.index}, {"size", part.size_bytes}});
      continue;
    }
    // The manifest part carries no path here, so the file is found by the number in the segment's
    // path. A part without a matching segment is skipped.
    auto seg = std::find_if(recording->segments.begin(), recording->segments.end(),
                            [&](const Segment& s) { return segment_number(s.path) == part.index; });
    if (seg == recording->segments.end()) continue;
    auto done = co_await send_part(api, id, part, seg->path);
    // Parts finished before the error stay marked in the index, and a new attempt starts from a
    // fresh claim.
    if (!done) co_return std::unexpected(done.error());
    confirmed = *done;
    ++sent;
    update_index(dir, "part uploaded", [&](GameRecording& r) {
      auto& parts = r.uploaded_parts;
      // A part may already be listed from an earlier attempt, so its index is added only once.
      if (std::find(parts.begin(), parts.end(), part.index) == parts.end()) parts.push_back(part.index);
    });
  }
  if (!confirmed) co_return Result(upload::NotConfirmed{sent});

  // Reached also when the claim itself was already confirmed and nothing was sent. The flag is set
  // before `footage_done` looks at the record, and any change `drop_footage` makes to the record
  // is saved in the same locked cycle.
  update_index(dir, "footage confirmed", [&dir](GameRecording& r) {
    r.footage_confirmed = true;
    if (footage_done(r)) drop_footage(r, dir.parent_path());
  });
  log::info(log::kRecordingUploadTarget, "full recording on the server",
            {{"game_id", recording->game_id}, {"parts_sent", sent}, {"parts", manifest->segments.size()}});
  co_return Result(upload::Confirmed{});
}

}  // namespace tvl::recordings
