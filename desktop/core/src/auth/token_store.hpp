#pragma once
// Where the refresh token survives restarts: the OS credential store entry
// "tovrel-app-desktop" / "supabase-refresh-token".
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"
#include "runtime/clock.hpp"

namespace tvl::auth {

inline constexpr std::string_view kCredentialService = "tovrel-app-desktop";
inline constexpr std::string_view kCredentialAccount = "supabase-refresh-token";

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The stored refresh token; every failure reads as none. Blocking.
  virtual std::optional<std::string> token_load() = 0;
  // Replaces the stored token; the error is "keychain write failed: " and the kind. Blocking.
  virtual std::expected<void, std::string> token_save(std::string_view refresh_token) = 0;
  // Removes the stored token; failures are ignored. Blocking.
  virtual void token_delete() = 0;
};

// The credential-store entry. When the store cannot be reached at all the token is kept in this
// object for the run only (one warning is logged) and never written anywhere else.
class CredentialTokenStore final : public TokenStore {
 public:
  explicit CredentialTokenStore(std::shared_ptr<platform::CredentialStore> store);

  std::optional<std::string> token_load() override;
  std::expected<void, std::string> token_save(std::string_view refresh_token) override;
  void token_delete() override;

 private:
  void note_unreachable(const platform::CredentialError& e);

  std::shared_ptr<platform::CredentialStore> store_;
  std::mutex mutex_;  // guards the two members below; never held across a store call
  std::optional<std::string> memory_;  // the token saved while the store was unreachable
  bool warned_ = false;
};

// `inner`, whose answer to a load is kept for a while: the program asks whether it is signed in
// every few seconds, and each ask of the credential store is a round over the session bus. The
// program's own saves and deletes go through and are known at once; a change made by another
// program is seen within the period.
std::unique_ptr<TokenStore> remembered_token_store(std::unique_ptr<TokenStore> inner, runtime::Clock& clock);

}  // namespace tvl::auth
