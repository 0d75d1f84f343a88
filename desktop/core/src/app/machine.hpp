#pragma once
// The platform layers of this machine, each built once by the assembly and lent to everything
// the program starts (no other place builds a platform implementation).
#include <cstdint>
#include <memory>
#include <string>

#include "league/locate.hpp"
#include "platform/credential_store.hpp"
#include "platform/desktop.hpp"
#include "platform/hardware.hpp"
#include "platform/input.hpp"
#include "platform/local_pipe.hpp"
#include "platform/path_map.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"

namespace tvl::capture {
class CapturePath;
}
namespace tvl::updater {
class ApplySystem;
class UpdaterHost;
}  // namespace tvl::updater

namespace tvl::app {

// The members down to `paths` are given when the machine is made; the rest start empty and are
// set by the assembly (or a test) after.
struct Machine {
  std::unique_ptr<platform::System> system;
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<platform::CredentialStore> credentials;
  platform::PathMap paths;
  // The client search over the layers above; it holds references to them, so the machine
  // stays where it was built.
  std::unique_ptr<league::Locator> locator{};
  // The local pipes other programs serve (the chat program's presence socket).
  std::shared_ptr<platform::LocalPipes> local_pipes{};
  // Key state and screen strips for combo drills; none without a display.
  std::shared_ptr<platform::Input> input{};
  std::shared_ptr<platform::Screen> screen{};
  // Other programs' windows: the League client's and the shell's own browser windows among them,
  // and the game's for the recorder's capture paths.
  std::shared_ptr<platform::Desktop> desktop{};
  // The root every loopback peer is pinned to (the League client, the game's live data), read
  // once here and handed to each feature that talks to them.
  std::string local_root{};
  // TVL_CAPTURE_STANDIN=1: the survey offers the CPU stand-in encoder when no adapter has a
  // hardware H.264 encoder.
  bool capture_standin = false;
  // What the hardware survey reads.
  std::shared_ptr<platform::Hardware> hardware{};
  // The recorder's two capture paths over the desktop; none without a desktop, and then every
  // recording start fails with a text.
  std::shared_ptr<capture::CapturePath> gpu_path{};
  std::shared_ptr<capture::CapturePath> library_path{};
  // The updater's side of the operating system.
  std::shared_ptr<updater::UpdaterHost> updater_host{};
};

std::unique_ptr<Machine> make_machine();

// The update applier's system, watching the application process `app_pid`.
std::unique_ptr<updater::ApplySystem> make_apply_system(std::uint32_t app_pid);

// The program run with the survey argument: writes this machine's hardware answers to standard
// output; the exit code is 0 when all of it was written.
int answer_hardware_survey();

}  // namespace tvl::app
