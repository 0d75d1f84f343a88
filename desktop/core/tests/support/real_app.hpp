#pragma once
// The real program under test: temporary HOME and XDG folders with an environment that reaches
// nothing outside the test, its data folder and log, and a test run again inside a private
// network (only its own loopback, where the machine allows one) and a private session bus with
// an unlocked keyring.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace tvl::test {

// Temporary HOME and XDG folders under `dir`, no window, and nothing outside the test: the
// session bus is a dead address (no real keyring) and every proxy variable points at a closed
// loopback port, so only 127.0.0.1 is reached directly.
std::map<std::string, std::string> isolated_env(const TempDir& dir);
// The folders of `isolated_env`, made private as a keyring daemon wants them.
void make_private_folders(const TempDir& dir);
// The program's data folder and its log file under `isolated_env(dir)`.
std::filesystem::path app_data_dir(const TempDir& dir);
std::filesystem::path app_log_file(const TempDir& dir);
// How often `what` occurs in `text`.
int occurrences(const std::string& text, const std::string& what);

// The main window's address as the program printed it ("window main <address>#<token>" with
// TVL_VIEWER=none) in `output`; none before it did.
struct WindowAddress {
  std::uint16_t port = 0;
  std::string token;
};
std::optional<WindowAddress> main_window_address(const std::string& output);
// One command through the window's bridge, as its page sends it, with `args` (a JSON object): the
// reply's value or error as JSON ({"ok":…,"value"/"error":…}), or none when no reply came within
// `limit`.
std::optional<std::string> bridge_call(const WindowAddress& window, const std::string& command,
                                       std::chrono::milliseconds limit, const std::string& args = "{}");

// Starts gnome-keyring-daemon, unlocked, on the session bus of this process's environment; it
// forks itself into the background and lives as long as the bus.
bool start_unlocked_keyring();

// For a test that runs itself again: the value of the variable `flag` that the outer run put in
// `env` (none outside).
std::optional<std::string> inner_run_flag(const char* flag);
// Runs this test binary again for `test` ("Suite.Name") with `env`, under dbus-run-session and,
// where the machine lets a user make one, in a network of its own; answers its exit code (none
// when it did not end within `limit`) and its output.
struct InnerRun {
  std::optional<int> code;
  std::string output;
  bool own_network = false;
};
InnerRun run_inner(const std::string& test, const std::map<std::string, std::string>& env,
                   std::chrono::milliseconds limit);

}  // namespace tvl::test
