#include "clips/delete_sender.hpp"

#include "api/api.hpp"
#include "api/error.hpp"
#include "app/app.hpp"
#include "clips/deletes.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::clips {

using app::signed_in;

namespace {

bool counts_as_deleted(const std::expected<json::Json, api::ApiError>& answer) {
  return answer || (answer.error().kind == api::ApiError::Kind::Http && answer.error().status == 404);
}

}  // namespace

runtime::Task<void> send_clip_deletes(std::shared_ptr<App> app) {
  if (!signed_in(*app)) co_return;
  for (const auto& id : clips::due_deletes(app->clip_deletes, app->clock->unix_seconds())) {
    std::expected<json::Json, api::ApiError> answer = std::unexpected(api::ApiError::unexpected());
    // An id the queue file was edited to hold never reaches a request path.
    if (clips::is_site_clip_id(id)) answer = co_await app->api->send_value("DELETE", "/api/desktop/clips/" + id);
    if (counts_as_deleted(answer)) {
      log::info(log::kAppTarget, "clip deleted for the member", {{"clip", id}});
      clips::remove_delete(app->clip_deletes, id);
    } else {
      log::warn(log::kAppTarget, "clip delete not sent", {{"clip", id}, {"error", api::api_error_display(answer.error())}});
      clips::delete_failed(app->clip_deletes, id, app->clock->unix_seconds());
    }
  }
}

runtime::Task<void> clip_delete_sender(std::shared_ptr<App> app) {
  co_await app->clock->sleep_for(kClipDeleteSendDelay);
  co_await send_clip_deletes(std::move(app));
}

}  // namespace tvl::clips
