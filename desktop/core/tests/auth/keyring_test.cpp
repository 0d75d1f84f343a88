// The Secret Service store against a real gnome-keyring on a private session bus: the test runs
// itself again under dbus-run-session with temporary HOME and XDG folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "auth/token_store.hpp"
#include "platform/factories.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tvl::auth {
namespace {

constexpr const char* kChildFlag = "TVL_KEYRING_CHILD";
constexpr const char* kBus = "/usr/bin/dbus-run-session";
constexpr const char* kKeyring = "/usr/bin/gnome-keyring-daemon";

// Starts the keyring daemon with the unlock password on its standard input; it forks itself
// into the background and the first process ends.
bool start_unlocked_keyring() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = kKeyring, a1 = "--unlock", a2 = "--components=secrets";
  char* argv[] = {program.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, kKeyring, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  bool ok = rc == 0 && write(fds[1], "test-password", 13) == 13;
  close(fds[1]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Keyring, TokenSurvivesInTheSecretService) {
  if (!std::getenv(kChildFlag)) {
    if (!std::filesystem::exists(kBus) || !std::filesystem::exists(kKeyring)) GTEST_SKIP() << "no session bus tools";
    test::TempDir home;
    std::map<std::string, std::string> env{{kChildFlag, "1"}, {"HOME", home.path().string()}};
    for (const char* dir : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      auto path = home / dir;
      std::filesystem::create_directories(path);
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
      env[dir] = path.string();
    }
    test::Child child(kBus, {"--", std::filesystem::read_symlink("/proc/self/exe").string(),
                             "--gtest_filter=Keyring.TokenSurvivesInTheSecretService"},
                      env);
    auto code = child.wait(std::chrono::seconds(60));
    ASSERT_EQ(code, 0) << child.output();
    return;
  }
  ASSERT_TRUE(start_unlocked_keyring());
  CredentialTokenStore store(platform::make_credential_store());
  EXPECT_EQ(store.token_load(), std::nullopt);
  ASSERT_TRUE(store.token_save("rt-1"));
  ASSERT_TRUE(store.token_save("rt-2"));
  EXPECT_EQ(store.token_load(), "rt-2");
  // A second store object reads the same entry: the token is not held in memory.
  EXPECT_EQ(CredentialTokenStore(platform::make_credential_store()).token_load(), "rt-2");
  store.token_delete();
  EXPECT_EQ(store.token_load(), std::nullopt);
}

TEST(Keyring, NoBusMeansNoStorageAccess) {
  if (std::getenv(kChildFlag)) GTEST_SKIP();
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tvl-bus", 1);
  auto store = platform::make_credential_store();
  auto set = store->set("s", "a", "secret");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, platform::CredentialError::Kind::NoStorageAccess) << set.error().detail;
  auto get = store->get("s", "a");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().kind, platform::CredentialError::Kind::NoStorageAccess) << get.error().detail;
}

}  // namespace
}  // namespace tvl::auth
