#pragma once
// Tells the site what machine records the member's games, only when the report differs from the
// last one the site accepted; `hardware-report.json` keeps that report's identifying text and the
// machine id.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/hw.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "state/status.hpp"

namespace tvl::api {
class Api;
}
namespace tvl::platform {
class Registry;
}

namespace tvl::tasks {

// What the report is made of and where it goes: the survey, the status's client state, profile
// label and cost, the encoder in use, the Windows version, the mark in the data folder and the site.
struct HardwareReportPeers {
  std::filesystem::path data_dir;
  std::shared_ptr<api::Api> site;
  std::shared_ptr<const runtime::Locked<state::Status>> status;
  std::shared_ptr<const runtime::Locked<capture::HardwareSurvey>> hardware;
  std::shared_ptr<const runtime::Locked<std::optional<std::string>>> encoder_in_use;
  std::shared_ptr<platform::Registry> registry;
};

// Where the mark of the last accepted report is kept.
std::filesystem::path hardware_mark_file(const std::filesystem::path& data_dir);

// Silent while the client is in a game or its lobby queue, before the survey has run, or when the
// report is unchanged. Never fails: a refused send is logged and tried again by the next call.
runtime::Task<void> send_hardware_report(const HardwareReportPeers& peers);

}  // namespace tvl::tasks
