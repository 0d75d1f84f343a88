#pragma once
// The operating system's credential store: one secret per service + account name.
// (A Windows build would use the Credential Manager: CredReadW / CredWriteW / CredDeleteW with a
// generic credential whose target joins the two names.)
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::platform {

struct CredentialError {
  enum class Kind {
    PlatformFailure,  // the store's platform call failed
    NoStorageAccess,  // the store cannot be reached (no service, locked, no session bus)
    TooLong,          // the secret is too long for the store
    Other,
  };
  Kind kind = Kind::Other;
  std::string detail;  // the platform's own description, for logs; never holds the secret

  // The kind as a short text: "platform failure", "no storage access", "too long", "other".
  std::string text() const;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret, or nothing when no entry exists. Blocking.
  virtual std::expected<std::optional<std::string>, CredentialError> get(std::string_view service,
                                                                         std::string_view account) = 0;
  // Creates the entry or replaces its secret. Blocking.
  virtual std::expected<void, CredentialError> set(std::string_view service, std::string_view account,
                                                   std::string_view secret) = 0;
  // Removes the entry; a missing entry is not a failure. Blocking.
  virtual std::expected<void, CredentialError> erase(std::string_view service, std::string_view account) = 0;
};

}  // namespace tvl::platform
