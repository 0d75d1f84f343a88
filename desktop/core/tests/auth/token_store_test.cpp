/*
 * Runs the token stores against an in-memory credential store whose calls can be made to fail. The
 * plain store writes one fixed entry, and what it does on failure depends on the kind: an
 * unreachable store moves the token into memory, while other write failures are returned to the
 * caller. The remembering store wraps it and is driven by a manual clock, so the number of reads
 * that reach the credential store can be checked exactly. The texts of the sign-in errors are
 * fixed here as well.
 */
#include <gtest/gtest.h>

#include "auth/errors.hpp"
#include "auth/token_store.hpp"
#include "log/log.hpp"
#include "support/memory_credential_store.hpp"

namespace tvl::auth {
namespace {

using Kind = platform::CredentialError::Kind;

TEST(ErrorTexts, OneTextPerKind) {
  EXPECT_EQ(AuthServerError::http(401, "bad_jwt").text(), "auth server answered HTTP 401 bad_jwt");
  // With no error code the separating space remains at the end of the text.
  EXPECT_EQ(AuthServerError::http(502, "").text(), "auth server answered HTTP 502 ");
  EXPECT_EQ(AuthServerError::unreachable("timeout").text(), "auth server unreachable: timeout");
  EXPECT_EQ(AuthServerError::unexpected().text(), "unexpected auth response");
  EXPECT_EQ(SignInError::of(LoopbackError{LoopbackError::Kind::PortBusy, 47823}).text(), "port 47823 is busy");
  EXPECT_EQ(SignInError::of(LoopbackError{LoopbackError::Kind::TimedOut, 0}).text(), "sign-in timed out");
  EXPECT_EQ(SignInError::cancelled("access_denied").text(), "sign-in cancelled (access_denied)");
  EXPECT_EQ(SignInError::store("keychain write failed: other").text(), "keychain write failed: other");
  EXPECT_EQ(SignInError::signed_out().text(), "signed out");
}

// The test and the store share one credential store, so a test can inject failures or look at the
// entry behind the store's back. The order of the members matters: store is initialized from os.
struct Fixture {
  std::shared_ptr<test::MemoryCredentialStore> os = std::make_shared<test::MemoryCredentialStore>();
  CredentialTokenStore store{os};
  std::optional<std::string> entry() const { return os->peek(kCredentialService, kCredentialAccount); }
};

TEST(CredentialTokenStore, SaveLoadDeleteTheOneEntry) {
  Fixture f;
  EXPECT_EQ(f.store.token_load(), std::nullopt);
  ASSERT_TRUE(f.store.token_save("rt-1"));
  EXPECT_EQ(f.entry(), "rt-1");
  EXPECT_EQ(f.store.token_load(), "rt-1");
  f.store.token_delete();
  EXPECT_EQ(f.entry(), std::nullopt);
  EXPECT_EQ(f.store.token_load(), std::nullopt);
  f.store.token_delete();  // nothing there: still fine
}

TEST(CredentialTokenStore, WriteFailuresNameTheirKind) {
  for (auto [kind, text] : {std::pair{Kind::PlatformFailure, "platform failure"}, std::pair{Kind::TooLong, "too long"},
                            std::pair{Kind::Other, "other"}}) {
    Fixture f;
    f.os->fail_set = platform::CredentialError{kind, "x"};
    auto r = f.store.token_save("rt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("keychain write failed: ") + text);
    // These kinds do not fall back to memory, so the refused token is not available afterwards.
    EXPECT_EQ(f.store.token_load(), std::nullopt);
  }
}

TEST(CredentialTokenStore, ReadFailureReadsAsNoToken) {
  Fixture f;
  f.os->put(kCredentialService, kCredentialAccount, "rt");
  f.os->fail_get = platform::CredentialError{Kind::PlatformFailure, "x"};
  EXPECT_EQ(f.store.token_load(), std::nullopt);
}

TEST(CredentialTokenStore, UnreachableStoreKeepsTheTokenInMemoryWithOneWarning) {
  // Capturing starts before the store exists, so a warning from any of its calls is counted.
  log::Capture capture;
  Fixture f;
  platform::CredentialError unreachable{Kind::NoStorageAccess, "no session bus"};
  f.os->fail_get = f.os->fail_set = f.os->fail_erase = unreachable;
  EXPECT_EQ(f.store.token_load(), std::nullopt);
  ASSERT_TRUE(f.store.token_save("rt-mem"));
  EXPECT_EQ(f.store.token_load(), "rt-mem");
  ASSERT_TRUE(f.store.token_save("rt-mem-2"));
  EXPECT_EQ(f.store.token_load(), "rt-mem-2");
  f.store.token_delete();
  EXPECT_EQ(f.store.token_load(), std::nullopt);
  // Seven calls met the unreachable store, yet the warning came once.
  EXPECT_EQ(capture.named("credential store unreachable, session kept in memory only").size(), 1u);
  // "rt-mem" is also the start of "rt-mem-2", so one search covers both tokens.
  EXPECT_EQ(capture.text().find("rt-mem"), std::string::npos);
}

// Loads within the period are answered without asking the store; the program's own save and
// delete are known at once, and a change made elsewhere is seen once the period is over.
TEST(RememberedTokenStore, AsksTheStoreOnceAPeriodAndKnowsItsOwnChangesAtOnce) {
  runtime::ManualClock clock;
  auto os = std::make_shared<test::MemoryCredentialStore>();
  os->put(kCredentialService, kCredentialAccount, "rt-1");
  auto store = remembered_token_store(std::make_unique<CredentialTokenStore>(os), clock);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(store->token_load(), "rt-1");
  EXPECT_EQ(os->gets(), 1);

  ASSERT_TRUE(store->token_save("rt-2"));
  EXPECT_EQ(store->token_load(), "rt-2");
  store->token_delete();
  EXPECT_EQ(store->token_load(), std::nullopt);
  // The first read served the five loads and the save needed none; the second came from the load
  // after the delete.
  EXPECT_EQ(os->gets(), 2) << "a delete is asked about once";

  os->put(kCredentialService, kCredentialAccount, "rt-elsewhere");
  // The finding that there is no token is remembered like a token. Its period began with the load
  // after the delete, as the clock had not moved since, so it still holds at 59 seconds and ends
  // at 60. The load at 59 seconds does not extend it.
  clock.advance(std::chrono::seconds(59));
  EXPECT_EQ(store->token_load(), std::nullopt);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(store->token_load(), "rt-elsewhere");
  EXPECT_EQ(os->gets(), 3);
}

}  // namespace
}  // namespace tvl::auth
