// The Unix-socket pipes: where they are looked for, and that only this user's sockets open.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/factories.hpp"
#include "platform/local_pipe.hpp"
#include "support/fake_system.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"

namespace tvl::platform {
namespace {

constexpr uid_t kNobody = 65534;

// A listening socket at `path`, served by a child process that runs as `uid` (when given) from
// before it listens, until the owner is dropped.
class SocketOwner {
 public:
  SocketOwner(const std::string& path, std::optional<uid_t> uid) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.c_str(), path.size());
      if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
      if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(2);
      if (::listen(fd, 4) != 0) ::_exit(3);
      char ok = 1;
      if (::write(ready[1], &ok, 1) != 1) ::_exit(4);
      char released;
      (void)!::read(release[0], &released, 1);  // ends when the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 0;
    listening_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    release_ = release[1];
  }
  ~SocketOwner() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool listening_ = false;
};

struct Pipes : testing::Test {
  test::Loop loop;
  test::TempDir dir;
  test::FakeSystem system;

  std::unique_ptr<LocalPipe> open(const std::string& name) {
    auto pipes = make_local_pipes(system);
    return loop.run(pipes->open(name));
  }
};

TEST_F(Pipes, ASocketOfAnotherUserIsRefusedAndOneOfThisUserOpens) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
  system.environment["XDG_RUNTIME_DIR"] = dir.path().string();
  system.environment["TMPDIR"] = (dir / "none").string();
  {
    SocketOwner squatter((dir / "discord-ipc-0").string(), kNobody);
    ASSERT_TRUE(squatter.listening());
    EXPECT_EQ(open("discord-ipc-0"), nullptr);
  }
  std::filesystem::remove(dir / "discord-ipc-0");
  SocketOwner own((dir / "discord-ipc-0").string(), std::nullopt);
  ASSERT_TRUE(own.listening());
  EXPECT_NE(open("discord-ipc-0"), nullptr);
}

TEST_F(Pipes, TheRuntimeFolderComesFirstThenTheTemporaryFolder) {
  std::filesystem::create_directories(dir / "run");
  std::filesystem::create_directories(dir / "tmp");
  system.environment["XDG_RUNTIME_DIR"] = (dir / "run").string();
  system.environment["TMPDIR"] = (dir / "tmp").string();
  EXPECT_EQ(open("discord-ipc-3"), nullptr);
  SocketOwner in_temp((dir / "tmp" / "discord-ipc-3").string(), std::nullopt);
  ASSERT_TRUE(in_temp.listening());
  EXPECT_NE(open("discord-ipc-3"), nullptr);
  EXPECT_EQ(open("discord-ipc-4"), nullptr);
}

}  // namespace
}  // namespace tvl::platform
