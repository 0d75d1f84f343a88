#pragma once
// Another local user for tests of what that user must not reach: a forked child (test::Child)
// drops to the unprivileged "nobody" ids, and may run a program under a name of its choosing.
// Only a test running as root can do that; the others skip.
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace tvl::test {

inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

inline bool can_become_other_user() { return ::geteuid() == 0; }

// In a forked child only: from here on the process is the other user (it ends when it cannot be).
inline void become_other_user() {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
      ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
    std::_Exit(99);
}

// A process of the other user known by `name` (its argv[0]) with `args` on its command line,
// running until the answer goes: a shell loop, so the name and arguments stay as given. It has
// started once its command line reads so. Only for a test running as root.
inline std::unique_ptr<Child> other_users_process(const std::string& name, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {name, "-c", "while :; do sleep 0.2; done", "x"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  auto child = std::make_unique<Child>([&] {
    become_other_user();
    ::execv("/bin/bash", raw.data());
    return 127;
  });
  const auto cmdline = "/proc/" + std::to_string(child->pid()) + "/cmdline";
  eventually([&] {
    std::ifstream in(cmdline);
    std::string first;
    std::getline(in, first, '\0');
    return first == name;
  });
  return child;
}

}  // namespace tvl::test

#define TVL_SKIP_UNLESS_ROOT() \
  if (!::tvl::test::can_become_other_user()) GTEST_SKIP() << "needs root to run a child as another user"
