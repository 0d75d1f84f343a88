/*
 * Sends the due part of the deletion queue to the site as DELETE requests, one after another. The
 * ids are copied from the queue once at the start, so an entry falling due during the run waits
 * for a later one.
 */
#include "clips/delete_sender.hpp"

#include "api/api.hpp"
#include "api/error.hpp"
#include "clips/deletes.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::clips {

namespace {

// A 404 means the site no longer has the clip, so trying again would gain nothing.
bool counts_as_deleted(const std::expected<json::Json, api::ApiError>& answer) {
  return answer || (answer.error().kind == api::ApiError::Kind::Http && answer.error().status == 404);
}

}  // namespace

runtime::Task<void> send_clip_deletes(ClipPeers peers) {
  if (!peers.signed_in()) co_return;
  for (const auto& id : clips::due_deletes(*peers.deletes, peers.clock->unix_seconds())) {
    // Starts as an error, so an id that fails the check below is put off like a failed send.
    std::expected<json::Json, api::ApiError> answer = std::unexpected(api::ApiError::unexpected());
    // An id the queue file was edited to hold never reaches a request path.
    if (clips::is_site_clip_id(id)) answer = co_await peers.api->send_value("DELETE", "/api/desktop/clips/" + id);
    if (counts_as_deleted(answer)) {
      log::info(log::kAppTarget, "clip deleted for the member", {{"clip", id}});
      clips::remove_delete(*peers.deletes, id);
    } else {
      log::warn(log::kAppTarget, "clip delete not sent", {{"clip", id}, {"error", api::api_error_display(answer.error())}});
      clips::delete_failed(*peers.deletes, id, peers.clock->unix_seconds());
    }
  }
}

runtime::Task<void> clip_delete_sender(ClipPeers peers) {
  co_await peers.clock->sleep_for(kClipDeleteSendDelay);
  co_await send_clip_deletes(std::move(peers));
}

}  // namespace tvl::clips
