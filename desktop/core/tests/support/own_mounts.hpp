#pragma once
// Disks the program cannot write, for tests: a test runs itself again in a mount namespace of its
// own (as the root of a user namespace of its own, where the machine lets one be made) and mounts
// a read-only view over one of its folders there, seen by nothing outside that run.
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace tvl::test {

inline constexpr const char* kUnshareProgram = "/usr/bin/unshare";
inline constexpr const char* kOwnMountsFlag = "TVL_TEST_OWN_MOUNTS";

// The `unshare` arguments that give a program mounts of its own.
inline std::vector<std::string> own_mounts_args() { return {"--user", "--map-root-user", "--mount"}; }

// Whether this machine gives a user mounts of their own.
inline bool own_mounts_possible() {
  if (::access(kUnshareProgram, X_OK) != 0) return false;
  auto args = own_mounts_args();
  args.push_back("/bin/true");
  Child probe(kUnshareProgram, args);
  return probe.wait(std::chrono::seconds(10)) == 0;
}

// Whether this is the run in mounts of its own.
inline bool in_own_mounts() { return std::getenv(kOwnMountsFlag) != nullptr; }

struct OwnMountsRun {
  std::optional<int> code;
  std::string output;
};
// Runs `test` ("Suite.Name") of this binary again in mounts of its own; none where the machine
// gives none.
inline std::optional<OwnMountsRun> run_in_own_mounts(const std::string& test,
                                                     std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  if (!own_mounts_possible()) return std::nullopt;
  auto args = own_mounts_args();
  args.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  args.push_back("--gtest_filter=" + test);
  Child child(kUnshareProgram, args, {{kOwnMountsFlag, "1"}});
  OwnMountsRun run;
  run.code = child.wait(limit);
  run.output = child.output();
  return run;
}

// In mounts of its own: `dir` becomes a file system of its own of `bytes`, which fills as a small
// disk does.
inline bool mount_small_disk(const std::filesystem::path& dir, std::uint64_t bytes) {
  const auto size = "size=" + std::to_string(bytes);
  return ::mount("tvl-test-disk", dir.c_str(), "tmpfs", 0, size.c_str()) == 0;
}

// In mounts of its own: `dir` becomes read-only, as on a disk mounted so.
inline bool make_read_only(const std::filesystem::path& dir) {
  return ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

}  // namespace tvl::test
