#pragma once
// Another local user for tests of what that user must not reach: a forked child (test::Child)
// drops to the unprivileged "nobody" ids. Only a test running as root can do that; the others skip.
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace tvl::test

#define TVL_SKIP_UNLESS_ROOT() \
  if (!::tvl::test::can_become_other_user()) GTEST_SKIP() << "needs root to run a child as another user"
