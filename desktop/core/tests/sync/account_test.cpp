/*
 * Checks the record that ties an account to its last proof: how each outcome given to record_proof
 * moves the account, the failure count and the retry time, when proof_due asks for a new proof,
 * and what survives in account.json. Times are plain numbers passed in by the test, so each hold
 * is an exact sum and no clock is involved.
 */
#include "sync/account.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tvl::sync {
namespace {

TEST(AccountLink, FingerprintIs24HexOfTheSha256) {
  // SHA-256("abc") = ba7816bf8f01cfea414140de...
  EXPECT_EQ(account_fingerprint("abc"), "ba7816bf8f01cfea414140de");
  EXPECT_EQ(account_fingerprint(""), "e3b0c44298fc1c149afbf4c8");
}

TEST(AccountLink, FailedProofsBackOff) {
  AccountLink link;
  // The hold grows with each failure in a row and stops at 3600: from time 1000, retry_at becomes
  // 1060, 1300, 2800, 4600 and 4600 again.
  for (std::int64_t wait : {60, 300, 1800, 3600, 3600}) {
    EXPECT_FALSE(link.record_proof("p", proof::Failed{}, 1000));
    EXPECT_EQ(link.retry_at, 1000 + wait);
  }
  EXPECT_EQ(link.failures, 5u);
  // The result is true where the linked account changes, as here, and false for a failure,
  // although a failure still moves the count and retry_at.
  EXPECT_TRUE(link.record_proof("p", proof::Verified{{"ana#BR1", "BR1", false}}, 2000));
  EXPECT_EQ(link.failures, 0u);
  EXPECT_EQ(link.retry_at, 0);
  EXPECT_EQ(link.account, account_fingerprint("p"));
}

TEST(AccountLink, ProofDue) {
  struct Case {
    const char* name;
    AccountLink link;
    const char* puuid;
    std::int64_t now;
    bool due;
  };
  const auto fp = account_fingerprint("p");
  // The fourth value of each link is retry_at. The hold ends on that very second: 22'599 is still
  // too early, 22'600 is due.
  for (const auto& c : {Case{"no_account_in_client", {}, "", 5, false},
                        Case{"already_proved", {fp, "ana", 0, 99'999, 0}, "p", 5, false},
                        Case{"new_account", {fp, "ana", 0, 0, 0}, "q", 5, true},
                        Case{"refused_before_hold_ends", {"", "", 0, 22'600, 0}, "q", 22'599, false},
                        Case{"refused_hold_ends", {"", "", 0, 22'600, 0}, "q", 22'600, true}}) {
    // Works on a copy because proof_due also writes checked_at, even when its answer is no.
    AccountLink link = c.link;
    EXPECT_EQ(link.proof_due(c.puuid, c.now), c.due) << c.name;
    EXPECT_EQ(link.checked_at, c.now) << c.name;
  }
  AccountLink refused;
  // A refusal holds for 21'600 at once, against 60 for a first failure: 1000 + 21'600 = 22'600.
  refused.record_proof("q", proof::Refused{}, 1000);
  EXPECT_EQ(refused.retry_at, 22'600);
}

TEST(AccountLink, SignedOutAndClear) {
  AccountLink link;
  EXPECT_FALSE(link.clear());
  EXPECT_FALSE(link.record_proof("p", proof::SignedOut{}, 5));
  link.record_proof("p", proof::Verified{{"", "BR1", false}}, 5);
  // A proof with an empty Riot ID still links the account: there is no ID to show, yet the same
  // puuid is not due again.
  EXPECT_FALSE(link.verified_riot_id());
  EXPECT_FALSE(link.proof_due("p", 6));
  EXPECT_TRUE(link.record_proof("p", proof::SignedOut{}, 7));
  EXPECT_EQ(link, AccountLink{});
}

TEST(AccountLink, FileIsTwoKeysReadLeniently) {
  test::TempDir dir;
  auto file = dir / "account.json";
  ASSERT_TRUE(save_account({"abc", "ana#BR1", 5, 6, 7}, file));
  EXPECT_EQ(test::TempDir::read(file), "{\n  \"account\": \"abc\",\n  \"riotId\": \"ana#BR1\"\n}");
  EXPECT_FALSE(std::filesystem::exists(dir / "account.tmp"));
  // The three numbers are not written, so a loaded link starts with no hold and no failures.
  EXPECT_EQ(load_account(file), (AccountLink{"abc", "ana#BR1", 0, 0, 0}));

  struct Case {
    const char* text;
    AccountLink link;
  };
  // Broken syntax, a null value, a repeated key or invalid UTF-8 gives the default link as a
  // whole. An unknown key is skipped, and keys are case sensitive, so "Account" counts as unknown.
  for (const auto& c : {Case{"", {}}, Case{"nope", {}}, Case{R"({"account":"a","riotId":null})", {}},
                        Case{R"({"account":"a","account":"b"})", {}}, Case{"{\"riotId\":\"\xff\"}", {}},
                        Case{R"({"riotId":"ana","extra":1})", {"", "ana", 0, 0, 0}},
                        Case{R"({"Account":"a"})", {}}})
    EXPECT_EQ(load_account(dir.write("a.json", c.text)), c.link) << c.text;
  EXPECT_EQ(load_account(dir / "missing.json"), AccountLink{});
}

TEST(AccountLink, VerifiedAnswerNeedsRiotIdAndPlatform) {
  EXPECT_TRUE(json::decode_text<VerifiedAccount>(R"({"riotId":"a","platform":"BR1"})"));
  EXPECT_FALSE(json::decode_text<VerifiedAccount>(R"({"riotId":"a","added":true})"));
  EXPECT_FALSE(json::decode_text<VerifiedAccount>(R"({"riotId":null,"platform":"BR1"})"));
}

}  // namespace
}  // namespace tvl::sync
