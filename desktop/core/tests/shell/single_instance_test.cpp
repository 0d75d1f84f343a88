// The single-instance guard fails closed: a second copy starts only when no process holds the lock.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include "shell/single_instance.hpp"
#include "support/case_name.hpp"
#include "support/other_user.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tvl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A short hand-over limit: the cases where the running copy never answers end after it.
constexpr auto kTestHandOver = 200ms;

// A Unix socket bound at `path` that listens and never accepts (a copy that hangs).
int silent_listener(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) ADD_FAILURE() << "bind";
  return fd;
}

// The lock taken as a running copy takes it.
int hold_lock(const fs::path& socket) {
  int fd = ::open((socket.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  return fd;
}

struct GuardCase {
  const char* name;
  // Sets the scene at the socket path; answers the descriptors to close at the end.
  std::function<std::vector<int>(const fs::path& socket)> scene;
  bool starts;  // a new copy claims the guard
};

class SingleInstanceTable : public testing::TestWithParam<GuardCase> {};

TEST_P(SingleInstanceTable, SecondStart) {
  test::TempDir dir;
  auto socket = dir / "instance.sock";
  auto held = GetParam().scene(socket);
  auto claimed = shell::SingleInstance::claim(socket, {"--minimized"}, "/", kTestHandOver);
  if (GetParam().starts) {
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<shell::SingleInstance>>(*claimed));
  } else {
    EXPECT_FALSE(claimed);
  }
  for (int fd : held) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SingleInstanceTable,
    testing::Values(
        GuardCase{"holder_never_answers",
                  [](const fs::path& s) { return std::vector<int>{hold_lock(s), silent_listener(s)}; }, false},
        GuardCase{"socket_deleted_lock_held",
                  [](const fs::path& s) { return std::vector<int>{hold_lock(s)}; }, false},
        GuardCase{"no_holder_stale_socket",
                  [](const fs::path& s) {
                    ::close(silent_listener(s));  // the file stays, nobody listens
                    return std::vector<int>{};
                  },
                  true},
        GuardCase{"nothing_there", [](const fs::path&) { return std::vector<int>{}; }, true}),
    tvl::test::NameOfCase{});

// The arguments a running copy's guard was handed, by the guard's own thread.
class HandedArgs {
 public:
  explicit HandedArgs(shell::SingleInstance& guard) {
    guard.listen([this](std::vector<std::string> args, std::string) {
      std::lock_guard lock(mutex_);
      got_ = std::move(args);
    });
  }
  // Whether `args` arrive within the usual bound.
  bool arrive(const std::vector<std::string>& args) {
    return test::eventually([&] {
      std::lock_guard lock(mutex_);
      return got_ == args;
    });
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> got_;
};

TEST(SingleInstance, ASecondStartHandsOverToTheRunningCopy) {
  test::TempDir dir;
  auto socket = dir / "instance.sock";
  auto first = shell::SingleInstance::claim(socket, {}, "/");
  ASSERT_TRUE(first && std::holds_alternative<std::unique_ptr<shell::SingleInstance>>(*first));
  auto& guard = std::get<std::unique_ptr<shell::SingleInstance>>(*first);
  HandedArgs handed(*guard);
  auto second = shell::SingleInstance::claim(socket, {"x", "--hidden"}, "/");
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<shell::SingleInstance::HandedOver>(*second));
  EXPECT_TRUE(handed.arrive({"x", "--hidden"}));
  guard.reset();
  // Once the first is gone, a new copy starts.
  auto third = shell::SingleInstance::claim(socket, {}, "/");
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<shell::SingleInstance>>(*third));
}

// Two starts that found different runtime folders (their usual names taken by another user) on one
// data folder: the data folder's lock leads the second to the first, and once the first is gone a
// new copy starts there.
TEST(SingleInstance, ASecondStartInAnotherRuntimeFolderHandsOverThroughTheDataFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "run-1");
  fs::create_directories(dir / "run-2");
  const auto data_lock = shell::single_instance_data_lock(dir.path());
  auto first = shell::SingleInstance::claim(dir / "run-1" / "instance.sock", {}, "/", shell::kHandOverLimit, data_lock);
  ASSERT_TRUE(first && std::holds_alternative<std::unique_ptr<shell::SingleInstance>>(*first));
  auto& guard = std::get<std::unique_ptr<shell::SingleInstance>>(*first);
  HandedArgs handed(*guard);
  const auto second_socket = dir / "run-2" / "instance.sock";
  auto second = shell::SingleInstance::claim(second_socket, {"again"}, "/", shell::kHandOverLimit, data_lock);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<shell::SingleInstance::HandedOver>(*second));
  EXPECT_TRUE(handed.arrive({"again"}));
  guard.reset();
  auto third = shell::SingleInstance::claim(second_socket, {}, "/", shell::kHandOverLimit, data_lock);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<shell::SingleInstance>>(*third));
}

TEST(SingleInstance, ALockOrRunningCopyOfAnotherUserIsRefused) {
  TVL_SKIP_UNLESS_ROOT();
  test::TempDir dir;
  auto socket = dir / "instance.sock";
  {
    // The lock file is another user's.
    int fd = ::open((socket.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::fchown(fd, test::kOtherUser, test::kOtherGroup), 0);
    ::close(fd);
    auto claimed = shell::SingleInstance::claim(socket, {}, "/", kTestHandOver);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error(), "the lock file belongs to another user");
    fs::remove(socket.string() + ".lock");
  }
  // The lock is held and the socket is served by another user's process.
  int lock = hold_lock(socket);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, socket.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  test::Child squatter([fd] {
    test::become_other_user();
    if (::listen(fd, 8) != 0) return 1;
    int peer = ::accept(fd, nullptr, nullptr);
    if (peer >= 0) (void)::write(peer, "ok\n", 3);
    ::pause();
    return 0;
  });
  ::close(fd);
  ASSERT_TRUE(test::eventually([&] {
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool up = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(probe);
    return up;
  }));
  auto claimed = shell::SingleInstance::claim(socket, {}, "/", kTestHandOver);
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error(), "the guard's socket belongs to another user");
  ::close(lock);
}

}  // namespace
}  // namespace tvl
