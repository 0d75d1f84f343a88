/*
 * Keeps secrets in a map keyed by service and account and answers the platform's credential
 * interface from it. Calls through that interface first look at the failure set for their kind;
 * while one is set they report it and leave the map alone. peek and put go straight to the map,
 * past failures and counters, so a test can arrange and inspect entries without disturbing what it
 * measures. One mutex guards the map and the counters.
 */
#pragma once
// In-memory credential store with injectable failures, in place of the OS store.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace tvl::test {

class MemoryCredentialStore final : public platform::CredentialStore {
 public:
  using Key = std::pair<std::string, std::string>;  // service, account

  // Failures the next calls report, until reset.
  std::optional<platform::CredentialError> fail_get, fail_set, fail_erase;

  std::expected<std::optional<std::string>, platform::CredentialError> get(std::string_view service,
                                                                           std::string_view account) override {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so a read that is made to fail counts too.
    ++gets_;
    if (fail_get) return std::unexpected(*fail_get);
    auto it = entries_.find(Key(service, account));
    // A missing entry is a successful read holding an empty optional; the error side carries
    // injected failures only.
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  std::expected<void, platform::CredentialError> set(std::string_view service, std::string_view account,
                                                     std::string_view secret) override {
    std::lock_guard lock(mutex_);
    ++sets_;
    if (fail_set) return std::unexpected(*fail_set);
    entries_[Key(service, account)] = std::string(secret);
    return {};
  }
  std::expected<void, platform::CredentialError> erase(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (fail_erase) return std::unexpected(*fail_erase);
    // Erasing an absent entry succeeds as well.
    entries_.erase(Key(service, account));
    return {};
  }

  // The secret of an entry, read without counting or failing.
  std::optional<std::string> peek(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(Key(service, account));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void put(std::string_view service, std::string_view account, std::string secret) {
    std::lock_guard lock(mutex_);
    entries_[Key(service, account)] = std::move(secret);
  }
  int sets() const {
    std::lock_guard lock(mutex_);
    return sets_;
  }
  int gets() const {
    std::lock_guard lock(mutex_);
    return gets_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::string> entries_;
  int gets_ = 0, sets_ = 0;
};

}  // namespace tvl::test
