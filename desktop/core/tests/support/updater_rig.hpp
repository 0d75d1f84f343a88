#pragma once
// The updater on the test loop: a fake shell, a fake host and a state as start-up builds it.
#include <algorithm>
#include <fstream>

#include "log/log.hpp"
#include "support/fake_shell.hpp"
#include "support/fake_update_host.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"
#include "updater/folder.hpp"
#include "updater/glue.hpp"

namespace tvl::test {

class FakeUpdaterHost final : public updater::UpdaterHost {
 public:
  bool game = false;
  std::optional<std::string> start_fails;
  std::filesystem::path exe;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> started;
  int watchdogs = 0;
  std::uint32_t pid = 4242;  // the plan's program; 0 names none, so an applier watches nothing

  bool game_process_running() override { return game; }
  std::expected<std::filesystem::path, std::string> own_executable() override { return exe; }
  std::uint32_t own_pid() override { return pid; }
  std::expected<void, std::string> start_detached(const std::filesystem::path& p, const std::vector<std::string>& a) override {
    if (start_fails) return std::unexpected(*start_fails);
    started.emplace_back(p, a);
    return {};
  }
  void start_exit_watchdog(std::chrono::milliseconds) override { ++watchdogs; }
};

struct UpdaterRig {
  Loop loop;
  FakeShell shell{loop.executor()};
  TempDir data;
  std::shared_ptr<FakeUpdaterHost> host = std::make_shared<FakeUpdaterHost>();
  updater::HostState host_state{"Lobby", false};
  std::shared_ptr<updater::UpdaterState> s = std::make_shared<updater::UpdaterState>();

  explicit UpdaterRig(updater::UpdaterConfig config = {}) {
    s->updates_dir = data / "updates";
    s->current_version = "0.1.45";
    s->host_probe = [this] { return host_state; };
    s->config = std::move(config);
    s->host = host;
    s->clock = &loop.clock;
    s->live_base = "https://127.0.0.1:9";
    host->exe = data.write("bin/tovrel_app", "ELF-of-the-app");
  }

  updater::Phase phase() { return s->machine.get().phase; }
  void send(updater::UpdateEvent e) {
    updater::dispatch_update_event(shell, s, std::move(e));
    loop.settle();
  }
  // The payloads of "tvl://update", in order.
  std::vector<json::Json> views() const {
    std::vector<json::Json> out;
    for (const auto& e : shell.emitted)
      if (e.event == "tvl://update") out.push_back(e.payload);
    return out;
  }
  bool kept_on_disk() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(s->updates_dir / "pending.json")) return true;
    for (auto it = fs::directory_iterator(s->updates_dir, ec); !ec && it != fs::directory_iterator(); ++it)
      if (it->path().filename().string().ends_with("-setup.exe")) return true;
    return false;
  }
};

// Keeps `bytes` as the verified package of `version`, as a download does once its file checked out.
inline updater::WriteResult store_package(const std::filesystem::path& dir, const std::string& version,
                                          const json::Json& manifest, std::string_view bytes) {
  if (auto made = updater::make_updates_folder(dir); !made) return made;
  auto part = updater::package_part_path(dir, version);
  if (!part) return std::unexpected(files::StoreError{files::StoreError::Kind::Io, "version not usable in a file name"});
  std::ofstream(*part, std::ios::binary) << bytes;
  return updater::keep_package(dir, version, manifest, *part);
}

// The `error` field of each captured line with this message, in order.
inline std::vector<std::string> errors_of(const log::Capture& logs, std::string_view message) {
  std::vector<std::string> out;
  for (const auto& e : logs.named(message)) out.push_back(e.field("error").value_or(""));
  return out;
}

}  // namespace tvl::test
