/*
 * Checks the PKCE challenge against a published vector, then checks that generated values agree
 * with each other and use only URL-safe characters.
 */
#include <gtest/gtest.h>

#include <set>

#include "auth/pkce.hpp"

namespace tvl::auth {
namespace {

TEST(Pkce, ChallengeOfTheRfc7636Vector) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, PairHasTheLengthsAndAFreshVerifierEachTime) {
  std::set<std::string> verifiers;
  for (int i = 0; i < 20; ++i) {
    Pkce p = pkce_pair();
    EXPECT_EQ(p.verifier.size(), 43u);
    // A SHA-256 digest is 32 bytes, which unpadded base64url writes in 43 characters: 256 bits at
    // 6 per character, rounded up.
    EXPECT_EQ(p.challenge.size(), 43u);
    EXPECT_EQ(p.state.size(), 22u);
    EXPECT_EQ(p.challenge, pkce_challenge(p.verifier));
    for (const auto& s : {p.verifier, p.state})
      EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
    verifiers.insert(p.verifier);
  }
  EXPECT_EQ(verifiers.size(), 20u);
}

}  // namespace
}  // namespace tvl::auth
