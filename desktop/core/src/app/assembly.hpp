#pragma once
// Assembly of the desktop application: the configuration record the shell is built from, and
// what a second start of the program does in the running copy.
#include <expected>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace tvl::platform {
class System;
}

namespace tvl::app {

inline constexpr const char* kProductName = "Tovrel";
// Origin of the site's media storage that pages may show pictures and videos from.
inline constexpr const char* kDefaultMediaHost = "https://media.tovrel.gg";
// The program's tasks mostly wait (on the network, the League client, timers) and hand their
// blocking work to the blocking pool, so one runtime worker serves them: with more, every timer
// and every resumed task woke a second worker to take over the reactor, about 2.5 times the
// context switches at rest.
inline constexpr unsigned kRuntimeWorkers = 1;

// "default-src 'self'; ..." with `media_host` allowed for pictures and media.
std::string content_security_policy(std::string_view media_host);

// The one configured window `main` and everything else the shell is given. The media host is the
// environment's TVL_MEDIA_HOST, else the built-in one.
shell::AppConfig build_config(const platform::System& system);

// Builds the configuration on a thread with an 8 MiB stack and waits for it. Errors: "unable to
// create thread with 8MiB stack", or the configuration failed on that thread.
std::expected<shell::AppConfig, std::string> build_config_on_big_stack(const platform::System& system);

// A second start handed over its arguments: the main window comes up unless they ask for the
// tray. The working folder is not used.
void single_instance_handler(shell::Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tvl::app
