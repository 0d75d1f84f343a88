#pragma once
// The update applier: the program started as "tovrel_app --apply-update <plan>". It waits for
// the application to end (and ends it), runs the verified installer with a time limit, starts the
// application again, writes the outcome beside the plan and deletes the plan.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater/folder.hpp"

namespace tvl::updater {

// The system operations the sequence reaches the machine through; it holds no handle and reads
// no clock of its own.
class ApplySystem {
 public:
  virtual ~ApplySystem() = default;
  // True when the process has ended within `limit` (at once when it cannot be watched).
  virtual bool wait_for_exit(std::uint32_t pid, std::chrono::milliseconds limit) = 0;
  virtual void kill(std::uint32_t pid) = 0;
  // Runs the installer only when its bytes have the SHA-256 the plan names.
  virtual Installer run_installer(const std::string& path, const std::string& sha256, std::chrono::milliseconds limit) = 0;
  // Whether a process with the application's file name runs, this applier and `excluded` left out.
  virtual bool is_running(const std::string& app, std::uint32_t excluded) = 0;
  virtual bool launch(const std::string& app, const std::vector<std::string>& args) = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
  virtual std::uint64_t now_ms() = 0;
  virtual std::uint64_t unix_now() = 0;
};

// Whether a plan read from `plan_path` may be run: its installer is a package file directly in
// the plan's own folder, and its outcome goes to last-install.json there.
bool plan_is_confined(const Plan& plan, const std::filesystem::path& plan_path);

Outcome run_apply_plan(const Plan& plan, ApplySystem& system);

// The system the applier runs with, for the plan's application process.
using SystemFor = std::function<std::unique_ptr<ApplySystem>(std::uint32_t app_pid)>;
// The exit code: 0 the application runs again, 1 it does not, 2 no usable plan.
int apply_update(const std::filesystem::path& plan, const SystemFor& system_for);
// The same with the given system (tests).
int apply_update(const std::filesystem::path& plan, ApplySystem& system);

}  // namespace tvl::updater
