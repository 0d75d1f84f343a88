#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/credential_store.hpp"
#include "platform/factories.hpp"

namespace tvl::platform {

namespace {

// One item per service + account in the default collection, found by these two attributes.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "ai.quellfor.desktop.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// A session bus or Secret Service that is missing, or a collection that stays locked, means the
// store cannot be reached; anything else the service reports is a failure of its own.
CredentialError to_error(GError* error) {
  CredentialError out;
  out.detail = error->message ? error->message : "";
  bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                     (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
  out.kind = unreachable ? CredentialError::Kind::NoStorageAccess : CredentialError::Kind::PlatformFailure;
  g_error_free(error);
  return out;
}

// Whether a session bus can be found at all, the way the bus library looks for one: its address
// in DBUS_SESSION_BUS_ADDRESS, else the user's socket at $XDG_RUNTIME_DIR/bus, else a bus started
// for the X display. Without any of the three every call fails alike, so it fails here, without
// the call's own main loop and worker thread (the tray program asks every two seconds).
bool session_bus_findable() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") || std::getenv("DISPLAY")) return true;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  // Without the folder the library looks elsewhere; that case is left to it.
  if (!runtime_dir || runtime_dir[0] != '/') return true;
  struct stat st {};
  const std::string socket = std::string(runtime_dir) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && st.st_uid == ::geteuid() && S_ISSOCK(st.st_mode);
}

CredentialError no_session_bus() {
  return {CredentialError::Kind::NoStorageAccess,
          "no session bus (no DBUS_SESSION_BUS_ADDRESS, no socket in XDG_RUNTIME_DIR, no DISPLAY)"};
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, CredentialError> get(std::string_view service,
                                                                 std::string_view account) override {
    if (!session_bus_findable()) return std::unexpected(no_session_bus());
    std::string s(service), a(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                a.c_str(), nullptr);
    if (error) return std::unexpected(to_error(error));
    if (!secret) return std::optional<std::string>{};
    std::string out(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(out));
  }

  std::expected<void, CredentialError> set(std::string_view service, std::string_view account,
                                           std::string_view secret) override {
    if (!session_bus_findable()) return std::unexpected(no_session_bus());
    std::string s(service), a(account), value(secret);
    std::string label = s + " " + a;
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                             nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return std::unexpected(to_error(error));
    if (!ok) return std::unexpected(CredentialError{CredentialError::Kind::Other, "store refused"});
    return {};
  }

  std::expected<void, CredentialError> erase(std::string_view service, std::string_view account) override {
    if (!session_bus_findable()) return std::unexpected(no_session_bus());
    std::string s(service), a(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return std::unexpected(to_error(error));
    return {};  // false without an error only means there was no entry
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace tvl::platform
