// The updater's operating-system side, over the platform's process layer.
#include <thread>

#include "platform/autostart.hpp"
#include "platform/processes.hpp"
#include "platform/spawn.hpp"
#include "runtime/thread.hpp"
#include "updater/host.hpp"

namespace tvl::updater {

namespace {

class SystemUpdaterHost final : public UpdaterHost {
 public:
  explicit SystemUpdaterHost(std::function<bool()> game_process) : game_process_(std::move(game_process)) {}

  // An empty function means no game is running. It is tested first because calling an empty
  // std::function throws.
  bool game_process_running() override { return game_process_ && game_process_(); }
  std::expected<fs::path, std::string> own_executable() override {
    auto exe = platform::own_executable();
    // Every path that is not absolute becomes an error, the empty path included, so the hand-over
    // never copies a file found relative to the working directory.
    if (!exe.is_absolute()) return std::unexpected(std::string("own executable not found"));
    return exe;
  }
  std::uint32_t own_pid() override { return platform::own_pid(); }
  std::expected<void, std::string> start_detached(const fs::path& program, const std::vector<std::string>& args) override {
    // The program's own path goes first as argv[0], and the given arguments follow in their order.
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = platform::spawn(argv, {.new_session = true});
    if (!child) return std::unexpected(child.error());
    child->detach();
    return {};
  }
  // The thread is detached and holds only a copy of the delay, so it depends on no object that
  // shutdown destroys. _Exit runs no destructors or exit handlers, so a shutdown that hangs cannot
  // hold it up.
  void start_exit_watchdog(std::chrono::milliseconds after) override {
    // Owns nothing; ends the whole process once `after` passed.
    runtime::start_thread("tvl-watchdog", [after] {
      std::this_thread::sleep_for(after);
      std::_Exit(0);
    }).detach();
  }

 private:
  std::function<bool()> game_process_;
};

}  // namespace

std::shared_ptr<UpdaterHost> make_updater_host(std::function<bool()> game_process) {
  return std::make_shared<SystemUpdaterHost>(std::move(game_process));
}

}  // namespace tvl::updater
