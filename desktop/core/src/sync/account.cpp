/*
 * Decides when the League account has to be proved again and keeps the result. `proof_due` is
 * asked first, and the outcome of the proof then goes to `record_proof`, which stores the link,
 * sets a wait or clears everything. Only the two texts reach the file, so after a load the
 * throttle starts from zero.
 */
#include "sync/account.hpp"

#include <array>

#include "files/atomic.hpp"
#include "sync/store.hpp"
#include "text/encode.hpp"

namespace tvl::sync {

namespace {

// The stored part of the link; both keys read leniently.
struct StoredLink {
  std::string account;
  std::string riot_id;
  static constexpr auto json_fields() {
    return std::tuple{json::field_or_default("account", &StoredLink::account),
                      json::field_or_default("riotId", &StoredLink::riot_id)};
  }
};

// Waits after failures in a row, in the unit of `now`: the first adds 60, the second 300, the
// third 1800, the fourth and later ones 3600.
constexpr std::array<std::int64_t, 4> kFailureBackoff{60, 300, 1800, 3600};
constexpr std::int64_t kRefusedWait = 21'600;
// The fingerprint keeps the first 12 bytes of the SHA-256: enough to tell accounts apart.
constexpr std::size_t kFingerprintDigits = 24;

}  // namespace

std::string_view proof_outcome_text(const ProofOutcome& o) {
  // Indexed by the variant's alternative, so the order has to follow `ProofOutcome`.
  static constexpr std::array<std::string_view, 4> texts{"verified", "refused", "signed out", "failed"};
  return texts[o.index()];
}

std::string account_fingerprint(std::string_view puuid) {
  return text::sha256_hex(puuid).substr(0, kFingerprintDigits);
}

bool AccountLink::proof_due(std::string_view puuid, std::int64_t now) {
  // Noted even when no proof is due, so `clear` reports a change after a mere check.
  checked_at = now;
  if (puuid.empty()) return false;
  // An account already proved needs no new proof, whatever `retry_at` says; another puuid has to
  // wait for it.
  if (account_fingerprint(puuid) == account) return false;
  return now >= retry_at;
}

bool AccountLink::record_proof(std::string_view puuid, const ProofOutcome& outcome, std::int64_t now) {
  if (auto* v = std::get_if<proof::Verified>(&outcome)) {
    account = account_fingerprint(puuid);
    riot_id = v->answer.riot_id;
    failures = 0;
    retry_at = 0;
    return true;
  }
  if (std::holds_alternative<proof::Refused>(outcome)) {
    // A refusal keeps the stored link and does not add to `failures`.
    retry_at = now + kRefusedWait;
    return false;
  }
  if (std::holds_alternative<proof::SignedOut>(outcome)) return clear();
  // Uses the count before it is raised, capped at the last entry: with `failures` at 7 the index
  // is 3.
  retry_at = now + kFailureBackoff[std::min<std::size_t>(failures, kFailureBackoff.size() - 1)];
  failures += 1;
  return false;
}

bool AccountLink::clear() {
  // Taken before the reset, which would make it false every time.
  bool had = !account.empty() || !riot_id.empty() || checked_at != 0 || retry_at != 0 || failures != 0;
  *this = AccountLink{};
  return had;
}

std::optional<std::string> AccountLink::verified_riot_id() const {
  if (account.empty() || riot_id.empty()) return std::nullopt;
  return riot_id;
}

AccountLink load_account(const std::filesystem::path& path) {
  auto bytes = files::read_state(path);
  if (!bytes) return {};
  auto stored = json::decode_text<StoredLink>(*bytes);
  if (!stored) return {};
  AccountLink link;
  link.account = std::move(stored->account);
  link.riot_id = std::move(stored->riot_id);
  return link;
}

std::expected<void, files::StoreError> save_account(const AccountLink& link, const std::filesystem::path& path) {
  return save_state_file(path, [&] { return json::write_pretty(json::encode(StoredLink{link.account, link.riot_id})); });
}

}  // namespace tvl::sync
