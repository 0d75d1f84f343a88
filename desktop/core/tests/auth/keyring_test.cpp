// The Secret Service store against a real gnome-keyring on a private session bus: the test runs
// itself again under dbus-run-session with temporary HOME and XDG folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "auth/token_store.hpp"
#include "platform/factories.hpp"
#include "support/env_set.hpp"
#include "support/process.hpp"
#include "support/real_app.hpp"
#include "support/temp_dir.hpp"

namespace tvl::auth {
namespace {

constexpr const char* kChildFlag = "TVL_KEYRING_CHILD";
constexpr const char* kBus = "/usr/bin/dbus-run-session";
constexpr const char* kKeyring = "/usr/bin/gnome-keyring-daemon";

// Every call fails for want of a store to reach.
void expect_unreachable(platform::CredentialStore& store) {
  auto set = store.set("s", "a", "secret");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, platform::CredentialError::Kind::NoStorageAccess) << set.error().detail;
  auto get = store.get("s", "a");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().kind, platform::CredentialError::Kind::NoStorageAccess) << get.error().detail;
  auto erased = store.erase("s", "a");
  ASSERT_FALSE(erased);
  EXPECT_EQ(erased.error().kind, platform::CredentialError::Kind::NoStorageAccess) << erased.error().detail;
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
  ASSERT_TRUE(test::start_unlocked_keyring());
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
  expect_unreachable(*platform::make_credential_store());
}

TEST(Keyring, NoBusToFindMeansNoStorageAccess) {
  if (std::getenv(kChildFlag)) GTEST_SKIP();
  // No address, no display to start a bus for, and a runtime folder whose "bus" is no socket.
  test::TempDir runtime;
  { std::ofstream(runtime / "bus") << "not a socket"; }
  test::EnvSet address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  test::EnvSet display("DISPLAY", nullptr);
  test::EnvSet runtime_dir("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto store = platform::make_credential_store();
  expect_unreachable(*store);
  // The token then lives in memory for the run, as with any store that cannot be reached.
  CredentialTokenStore tokens(std::move(store));
  ASSERT_TRUE(tokens.token_save("rt-1"));
  EXPECT_EQ(tokens.token_load(), "rt-1");
  tokens.token_delete();
  EXPECT_EQ(tokens.token_load(), std::nullopt);
}

}  // namespace
}  // namespace tvl::auth
