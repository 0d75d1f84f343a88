#pragma once
// What each background task is lent of the shared state: the assembly hands every task the pieces
// it reads and changes, each holding the state alive.
#include <memory>

#include "tasks/clip_upload.hpp"
#include "tasks/folder_peers.hpp"
#include "tasks/hardware.hpp"
#include "tasks/hardware_report.hpp"
#include "tasks/live_recorder.hpp"
#include "tasks/post_game.hpp"
#include "tasks/recording_upload.hpp"

namespace tvl::league {
class Locator;
}
namespace tvl::platform {
class System;
}
namespace tvl::shell {
class Shell;
}
namespace tvl::state {
struct App;
}

namespace tvl::app {

tasks::FolderPeers folder_peers(shell::Shell& shell, const std::shared_ptr<state::App>& app);
tasks::ProfilePeers profile_peers(const std::shared_ptr<state::App>& app);
tasks::HardwareReportPeers hardware_report_peers(const std::shared_ptr<state::App>& app);
tasks::HardwarePeers hardware_peers(shell::Shell& shell, const std::shared_ptr<state::App>& app,
                                    std::shared_ptr<capture::Hardware> machine, bool cpu_standin = false);
tasks::PostGamePeers post_game_peers(shell::Shell& shell, const std::shared_ptr<state::App>& app);
tasks::RecordingUploadPeers recording_upload_peers(const std::shared_ptr<state::App>& app);
tasks::ClipRoundPeers clip_round_peers(shell::Shell& shell, const std::shared_ptr<state::App>& app,
                                       const platform::System& system);
// Without the capture paths and the loopback roots, which the starter adds.
tasks::LivePeers live_peers(shell::Shell& shell, const std::shared_ptr<state::App>& app, league::Locator* locator,
                            const platform::System& system);

}  // namespace tvl::app
