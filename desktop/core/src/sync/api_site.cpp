/*
 * Passes the sync's site calls on to the API and hands its errors back unchanged. The account
 * proof instead folds its errors into the outcomes that `AccountLink::record_proof` acts on.
 */
#include "sync/api_site.hpp"

#include "api/api.hpp"
#include "api/endpoints.hpp"

namespace tvl::sync {

runtime::Task<std::expected<api::Ticket, api::ApiError>> ApiSite::claim(const api::ReplayUpload& upload) {
  auto r = co_await api_.claim_replay(upload);
  co_return r;
}

runtime::Task<std::expected<void, api::ApiError>> ApiSite::upload(std::string url, std::filesystem::path file,
                                                                 std::optional<std::uint64_t> pace_bps) {
  auto r = co_await api_.put_file_paced(std::move(url), std::move(file), pace_bps);
  co_return r;
}

runtime::Task<std::expected<std::string, api::ApiError>> ApiSite::finish(std::string platform_id,
                                                                        std::int64_t game_id) {
  json::Json body = json::Json::object();
  body["gameId"] = game_id;
  body["platformId"] = std::move(platform_id);
  auto r = co_await api_.complete_replay(std::move(body));
  if (!r) co_return std::unexpected(r.error());
  // Of the completed replay's answer only the match address goes back to the caller.
  co_return std::move(r->match_url);
}

runtime::Task<ProofOutcome> send_account_proof(api::Api& api, std::string id_token) {
  json::Json body{{"idToken", std::move(id_token)}};
  auto r = co_await api.send_typed<VerifiedAccount>("POST", std::string(api::endpoints::kRiotAccount), std::move(body));
  if (r) co_return proof::Verified{std::move(*r)};
  const auto& e = r.error();
  if (e.kind == api::ApiError::Kind::SignedOut) co_return proof::SignedOut{};
  // These two statuses count as the site's verdict on the token, so the next try waits 21'600.
  // Another status, such as 500, ends as `Failed` below, whose waits start at 60.
  if (e.kind == api::ApiError::Kind::Http && (e.status == 400 || e.status == 422)) co_return proof::Refused{};
  co_return proof::Failed{};
}

}  // namespace tvl::sync
