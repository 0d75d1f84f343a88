#pragma once
// The site host over the site API: the replay claim, the storage upload and the finish; and the
// Riot account proof the sync loop sends.
#include "api/api.hpp"
#include "sync/account.hpp"
#include "sync/hosts.hpp"

namespace tvl::sync {

class ApiSite : public SyncSite {
 public:
  explicit ApiSite(api::Api& api) : api_(api) {}

  runtime::Task<std::expected<api::Ticket, api::ApiError>> claim(const api::ReplayUpload& upload) override;
  runtime::Task<std::expected<void, api::ApiError>> upload(std::string url, std::filesystem::path file,
                                                          std::optional<std::uint64_t> pace_bps) override;
  runtime::Task<std::expected<std::string, api::ApiError>> finish(std::string platform_id,
                                                                 std::int64_t game_id) override;

 private:
  api::Api& api_;
};

// Sends the client's identity token to the site: a readable answer is `Verified`, the signed-out
// error `SignedOut`, an HTTP 400 or 422 `Refused`, anything else `Failed`.
runtime::Task<ProofOutcome> send_account_proof(api::Api& api, std::string id_token);

}  // namespace tvl::sync
