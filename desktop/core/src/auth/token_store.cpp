#include "auth/token_store.hpp"

#include "log/log.hpp"

namespace tvl::auth {

using platform::CredentialError;

CredentialTokenStore::CredentialTokenStore(std::shared_ptr<platform::CredentialStore> store)
    : store_(std::move(store)) {}

void CredentialTokenStore::note_unreachable(const CredentialError& e) {
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(warned_, true)) return;
  }
  log::warn("tvl_desktop::auth", "credential store unreachable, session kept in memory only",
            {{"error", e.detail}});
}

std::optional<std::string> CredentialTokenStore::token_load() {
  {
    std::lock_guard lock(mutex_);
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
    memory_.reset();
    return {};
  }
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

}  // namespace tvl::auth
