#pragma once
// The Linux implementations of the platform layers. Only the assembly and the program mains build
// them; everything else is lent the interfaces.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/autostart.hpp"
#include "platform/credential_store.hpp"
#include "platform/desktop.hpp"
#include "platform/hardware.hpp"
#include "platform/input.hpp"
#include "platform/link_opener.hpp"
#include "platform/local_pipe.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"

namespace tvl::platform {

// The real system of this machine.
std::unique_ptr<System> make_system();

// How often a scan looks at a process in full: at every scan while it is younger than `settle`,
// then once every `refresh`.
struct ScanPace {
  std::chrono::seconds settle{10};
  std::chrono::seconds refresh{60};
};

// The processes of this machine, from the process table mounted at `root` (a test gives a folder
// laid out like it).
std::unique_ptr<Processes> make_processes(ScanPace pace = {}, std::string root = "/proc");

// The registry of this machine (on Linux there is none: every read answers absent).
std::unique_ptr<Registry> make_registry();

// Linux: the freedesktop Secret Service through libsecret, in the default collection. Without a
// reachable service every call fails with NoStorageAccess.
std::unique_ptr<CredentialStore> make_credential_store();

// Linux: `xdg-open <address>`, started with an argument vector (never a shell) and not waited for;
// a file likewise, and a file's folder in place of the file selected in it.
std::unique_ptr<LinkOpener> make_link_opener();

// The pipes of this machine, found where the environment of `system` says (read once, here).
std::unique_ptr<LocalPipes> make_local_pipes(const System& system);

// The X11 implementations on `display` (DISPLAY when empty); none without a display.
std::shared_ptr<Input> make_input(const std::string& display = "");
std::shared_ptr<Screen> make_screen(const std::string& display = "");

// The desktop of `display` (the DISPLAY environment variable when empty); one without windows when
// no display can be reached.
std::unique_ptr<Desktop> make_desktop(const std::string& display = "");

// Linux: an XDG autostart entry `<config>/autostart/ai.quellfor.desktop.desktop` whose Exec line
// starts `program` with "--minimized". `config_dir` empty means $XDG_CONFIG_HOME, else ~/.config.
std::unique_ptr<Autostart> make_autostart(std::filesystem::path program, std::filesystem::path config_dir = {});

// This machine: adapters from the DRM cards in `drm_root` named through the PCI id list, the
// hardware encoders libavcodec offers, sysinfo, and RandR when a display is reachable.
std::unique_ptr<Hardware> make_hardware(std::string drm_root = "/sys/class/drm",
                                        std::string pci_ids = "/usr/share/misc/pci.ids");

}  // namespace tvl::platform
