#pragma once
// The site host over the site API: the replay claim, the storage upload and the finish.
#include "api/api.hpp"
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

}  // namespace tvl::sync
