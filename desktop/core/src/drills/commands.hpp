#pragma once
// The drills page's commands on the drills service, and the view they read.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "drills/service.hpp"

namespace tvl::drills {

inline constexpr std::string_view kDrillRunning = "Um treino já está rodando.";
inline constexpr std::string_view kUnknownDrill = "Treino desconhecido.";

// A random RFC 4122 version 4 id in lower-case canonical form.
std::string new_client_session_id();

// The `DrillsView`: copies taken under the lock, written after it is released.
json::OrderedJson drills_view_of(DrillsService& service);
std::expected<void, std::string> start_drill(DrillsService& service, const Armed& drill, std::uint64_t champion_id);
void cancel_drill(DrillsService& service);
void confirm_leave(DrillsService& service);

// The catalogue refresh: at each sign-in and every four hours after the last request.
inline constexpr std::chrono::seconds kCatalogWake{30};
inline constexpr std::chrono::seconds kCatalogEvery{14'400};
runtime::Task<void> refresh_combo_catalog(std::filesystem::path folder, std::shared_ptr<DrillsService> service,
                                          std::shared_ptr<api::Api> api, AccountKnown account_known);

}  // namespace tvl::drills
