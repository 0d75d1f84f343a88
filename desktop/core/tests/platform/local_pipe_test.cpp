// The Unix-socket pipes: where they are looked for, and that only this user's sockets open.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/factories.hpp"
#include "platform/local_pipe.hpp"
#include "support/case_name.hpp"
#include "support/fake_system.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"

namespace tvl::platform {
namespace {

// Runs the pipe opener against real Unix sockets in a temporary folder, and checks its folder list
// against a table. A forked child serves each socket, so it can listen as a user other than the
// test's. The tests steer the search through two variables of a fake system, which must be set
// before a pipe is opened. A null pipe is the answer when no folder gives an acceptable socket.
constexpr uid_t kNobody = 65534;

// A listening socket at `path`, served by a child process that runs as `uid` (when given) from
// before it listens, until the owner is dropped.
class SocketOwner {
 public:
  // Returns once the child listens or has failed, so a test can connect at once without polling.
  // If the pipes can't be made, the fields keep their defaults and the destructor does nothing.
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
      // The zeroed address supplies the terminating null, so the path must be shorter than
      // sun_path.
      std::memcpy(addr.sun_path, path.c_str(), path.size());
      // Binding comes before the change of user: the socket file belongs to the user who runs the
      // test, and only the listening process is someone else's.
      if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
      // The group goes first, since a process that has given up root may no longer change it.
      if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(2);
      // Linux records the credentials a connecting client sees at this call, so the user must have
      // changed by now. Nothing accepts: the backlog alone lets a connect succeed.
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
    // A child that exits early closes the last write end, so the read returns 0 instead of
    // blocking and listening() stays false.
    listening_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    release_ = release[1];
  }
  ~SocketOwner() {
    // Closing comes before waiting, because the child ends only when its read sees this end
    // closed. A later owner's child inherits this end too, so owners alive together must go in
    // reverse order, as locals do.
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
    // Held in a local so that the pipes outlive the open that the loop runs.
    auto pipes = make_local_pipes(system);
    return loop.run(pipes->open(name));
  }
};

TEST_F(Pipes, ASocketOfAnotherUserIsRefusedAndOneOfThisUserOpens) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
  system.environment["XDG_RUNTIME_DIR"] = dir.path().string();
  // An absolute folder that doesn't exist: with TMPDIR unset the search would fall back to the
  // machine's real /tmp.
  system.environment["TMPDIR"] = (dir / "none").string();
  {
    SocketOwner squatter((dir / "discord-ipc-0").string(), kNobody);
    ASSERT_TRUE(squatter.listening());
    EXPECT_EQ(open("discord-ipc-0"), nullptr);
  }
  // The file outlives its listener, and a second bind to the same path would fail.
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
  // The runtime folder exists but holds no such socket, so the search must go on to the temporary
  // one.
  EXPECT_NE(open("discord-ipc-3"), nullptr);
  EXPECT_EQ(open("discord-ipc-4"), nullptr);
}

struct FolderCase {
  const char* name;
  std::map<std::string, std::string, std::less<>> environment;
  std::vector<std::string> folders;
};

using tvl::test::PrintTo;

class PipeFolders : public testing::TestWithParam<FolderCase> {};

// The plain folders first, then the Discord client's Flatpak and Snap folders under the runtime
// folder; a relative or missing folder setting is passed over.
TEST_P(PipeFolders, InSearchOrder) {
  test::FakeSystem system;
  system.environment = GetParam().environment;
  std::vector<std::string> got;
  for (const auto& f : local_pipe_folders(system)) got.push_back(f.string());
  // Comparing whole vectors checks order and duplicates as well: with the runtime folder at /tmp
  // and TMPDIR unset, /tmp is listed once.
  EXPECT_EQ(got, GetParam().folders);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PipeFolders,
    testing::Values(
        FolderCase{"runtime_and_temp",
                   {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}},
                   {"/run/user/1000", "/var/tmp", "/run/user/1000/app/com.discordapp.Discord",
                    "/run/user/1000/snap.discord"}},
        FolderCase{"runtime_only",
                   {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
                   {"/run/user/1000", "/tmp", "/run/user/1000/app/com.discordapp.Discord", "/run/user/1000/snap.discord"}},
        FolderCase{"runtime_is_temp",
                   {{"XDG_RUNTIME_DIR", "/tmp"}},
                   {"/tmp", "/tmp/app/com.discordapp.Discord", "/tmp/snap.discord"}},
        FolderCase{"no_runtime", {{"TMPDIR", "/var/tmp"}}, {"/var/tmp"}},
        FolderCase{"relative_settings", {{"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "tmp"}}, {"/tmp"}}),
    tvl::test::NameOfCase{});

TEST_F(Pipes, TheFlatpakAndSnapSocketsOpen) {
  system.environment["XDG_RUNTIME_DIR"] = dir.path().string();
  system.environment["TMPDIR"] = (dir / "none").string();
  for (const char* sandbox : {"app/com.discordapp.Discord", "snap.discord"}) {
    std::filesystem::create_directories(dir / sandbox);
    SocketOwner discord((dir / sandbox / "discord-ipc-1").string(), std::nullopt);
    ASSERT_TRUE(discord.listening()) << sandbox;
    EXPECT_NE(open("discord-ipc-1"), nullptr) << sandbox;
    // Leaves the next round's folder as the only one with a socket of this name.
    std::filesystem::remove(dir / sandbox / "discord-ipc-1");
  }
}

}  // namespace
}  // namespace tvl::platform
