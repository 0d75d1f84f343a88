/*
 * Keeps the refresh token in two layers behind one interface. The inner store talks to the
 * credential store and falls back to memory when that cannot be reached; the outer one answers
 * repeated loads from its last known answer. A save or delete passes through the outer layer
 * first, then updates what it remembers. Both layers release their mutex before calling the store,
 * so a slow call does not hold up other threads on the lock.
 */
#include "auth/token_store.hpp"

#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::auth {

using platform::CredentialError;

CredentialTokenStore::CredentialTokenStore(std::shared_ptr<platform::CredentialStore> store)
    : store_(std::move(store)) {}

void CredentialTokenStore::note_unreachable(const CredentialError& e) {
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(warned_, true)) return;
  }
  log::warn(log::kAuthTarget, "credential store unreachable, session kept in memory only",
            {{"error", e.detail}});
}

std::optional<std::string> CredentialTokenStore::token_load() {
  {
    std::lock_guard lock(mutex_);
    // The memory copy wins: it was saved after whatever entry the store still holds.
    if (memory_) return memory_;
  }
  auto got = store_->get(kCredentialService, kCredentialAccount);
  if (got) return *got;
  if (got.error().kind == CredentialError::Kind::NoStorageAccess) note_unreachable(got.error());
  return std::nullopt;
}

std::expected<void, std::string> CredentialTokenStore::token_save(std::string_view refresh_token) {
  auto done = store_->set(kCredentialService, kCredentialAccount, refresh_token);
  if (done) {
    std::lock_guard lock(mutex_);
    // Without this, later loads would keep returning the older memory token instead of the entry
    // just written.
    memory_.reset();
    return {};
  }
  // Only an unreachable store counts as a successful save; other failures go back to the caller
  // and leave `memory_` as it was.
  if (done.error().kind == CredentialError::Kind::NoStorageAccess) {
    note_unreachable(done.error());
    std::lock_guard lock(mutex_);
    memory_ = std::string(refresh_token);
    return {};
  }
  return std::unexpected("keychain write failed: " + done.error().text());
}

void CredentialTokenStore::token_delete() {
  {
    std::lock_guard lock(mutex_);
    memory_.reset();
  }
  (void)store_->erase(kCredentialService, kCredentialAccount);
}

namespace {

// How long the store's answer is taken as it was.
constexpr std::chrono::seconds kTokenRecheck{60};

class RememberedTokenStore final : public TokenStore {
 public:
  RememberedTokenStore(std::unique_ptr<TokenStore> inner, runtime::Clock& clock)
      : inner_(std::move(inner)), clock_(clock) {}

  std::optional<std::string> token_load() override {
    std::uint64_t asked_at = 0;
    {
      std::lock_guard lock(mutex_);
      // `known_` is separate from `answer_` so that "no token" is remembered too. An answer stored
      // at 0 s serves a load at 59 s; at 60 s the store is asked again.
      if (known_ && clock_.steady() - known_at_ < kTokenRecheck) return answer_;
      asked_at = changes_;
    }
    auto got = inner_->token_load();
    std::lock_guard lock(mutex_);
    // A save or delete made meanwhile is newer than this answer.
    if (changes_ == asked_at) remember(got);
    return got;
  }
  std::expected<void, std::string> token_save(std::string_view refresh_token) override {
    auto done = inner_->token_save(refresh_token);
    std::lock_guard lock(mutex_);
    // Counted even when the save failed. A load that noted 4 and finds 5 afterwards returns its
    // answer without remembering it.
    ++changes_;
    known_ = false;
    if (done) remember(std::string(refresh_token));
    return done;
  }
  void token_delete() override {
    inner_->token_delete();
    std::lock_guard lock(mutex_);
    ++changes_;
    known_ = false;  // a delete the store refused leaves the entry: the next load asks
  }

 private:
  // The caller must hold `mutex_`.
  void remember(std::optional<std::string> answer) {
    answer_ = std::move(answer);
    known_ = true;
    known_at_ = clock_.steady();
  }

  std::unique_ptr<TokenStore> inner_;
  runtime::Clock& clock_;
  std::mutex mutex_;  // guards the members below; never held across a store call
  std::optional<std::string> answer_;
  bool known_ = false;
  runtime::Instant known_at_{};
  std::uint64_t changes_ = 0;
};

}  // namespace

std::unique_ptr<TokenStore> remembered_token_store(std::unique_ptr<TokenStore> inner, runtime::Clock& clock) {
  return std::make_unique<RememberedTokenStore>(std::move(inner), clock);
}

}  // namespace tvl::auth
