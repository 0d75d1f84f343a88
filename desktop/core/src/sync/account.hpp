#pragma once
// The verified game account (account.json): which League account was last proved on this PC (a
// fingerprint of its puuid, never the puuid), the Riot ID the site verified, and the throttle
// that decides when the next proof is due.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "files/store_error.hpp"
#include "json/record.hpp"

namespace tvl::sync {

// The site's answer to a proof.
struct VerifiedAccount {
  std::string riot_id;
  std::string platform;
  bool added = false;
  static constexpr auto json_fields() {
    return std::tuple{json::field("riotId", &VerifiedAccount::riot_id),
                      json::field("platform", &VerifiedAccount::platform),
                      json::field_or_default("added", &VerifiedAccount::added)};
  }
};

namespace proof {
struct Verified {
  VerifiedAccount answer;
};
struct Refused {};
struct SignedOut {};
struct Failed {};
}  // namespace proof
using ProofOutcome = std::variant<proof::Verified, proof::Refused, proof::SignedOut, proof::Failed>;
// "verified", "refused", "signed out", "failed".
std::string_view proof_outcome_text(const ProofOutcome& o);

struct AccountLink {
  std::string account;  // fingerprint of the proved puuid
  std::string riot_id;
  std::int64_t checked_at = 0;
  std::int64_t retry_at = 0;
  std::uint32_t failures = 0;

  bool operator==(const AccountLink&) const = default;

  bool proof_due(std::string_view puuid, std::int64_t now);
  bool record_proof(std::string_view puuid, const ProofOutcome& outcome, std::int64_t now);
  bool clear();
  // The Riot ID the status shows: only when both texts are set.
  std::optional<std::string> verified_riot_id() const;
};

// First 24 lowercase hexadecimal characters of the puuid's SHA-256.
std::string account_fingerprint(std::string_view puuid);

AccountLink load_account(const std::filesystem::path& path);
std::expected<void, files::StoreError> save_account(const AccountLink& link, const std::filesystem::path& path);

}  // namespace tvl::sync
