#pragma once
// The practice launcher: one step a second walks the League client from wherever it is to a
// Practice Tool game with the chosen champion; then each pass feeds the drill and, at its end,
// saves and sends the report.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "drills/service.hpp"

namespace tvl::drills {

struct LaunchInputs {
  std::optional<std::int64_t> lobbyQueue;
  std::string phase = "None";
  std::uint64_t secondsInState = 0;
  bool gameLive = false;
  bool leaveConfirmed = false;
};

enum class LaunchAction { LeaveLobby, CreateLobby, StartChampSelect, LockChampion, NoAction };

struct LaunchDecision {
  Launch next;
  LaunchAction action = LaunchAction::NoAction;
  bool operator==(const LaunchDecision&) const = default;
};

LaunchDecision launch_step(const Launch& current, const LaunchInputs& in);
json::Json lobby_body();
std::optional<std::int64_t> open_pick_action(const json::Json& session);

inline constexpr std::chrono::seconds kLaunchStepPeriod{1};

// One pass of the launcher and the drill; `api` only while the member's account is known.
runtime::Task<void> launch_practice(std::shared_ptr<DrillsService> service, std::shared_ptr<api::Api> api);

}  // namespace tvl::drills
