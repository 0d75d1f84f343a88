/*
 * Answers the core's questions about the system from public fields that the test sets beforehand
 * and reads back afterwards, so the real environment, process priority and login entries stay
 * untouched. FakeShell holds one FakeAutostart and hands it out as its login entry.
 */
#pragma once
// Test doubles of the operating-system layers: fixed system facts and an in-memory login entry.
#include <map>
#include <optional>
#include <string>

#include "platform/autostart.hpp"
#include "platform/system.hpp"

namespace tvl::test {

class FakeSystem final : public platform::System {
 public:
  std::optional<std::filesystem::path> data_dir;
  // A name not set here reads as absent, while one set to an empty text reads as that empty text.
  std::map<std::string, std::string, std::less<>> environment;
  std::string language = "pt-BR";
  int priority_calls = 0;

  std::optional<std::filesystem::path> local_data_dir() const override { return data_dir; }
  std::optional<std::string> env(std::string_view name) const override {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }
  std::string ui_language() const override { return language; }
  bool lower_priority() override {
    ++priority_calls;
    return true;
  }
};

class FakeAutostart final : public platform::Autostart {
 public:
  bool enabled = false;
  std::optional<std::string> fail_with;  // makes the next calls fail with this text
  int calls = 0;

  std::expected<void, std::string> enable() override { return change(true); }
  std::expected<void, std::string> disable() override { return change(false); }
  bool is_enabled() const override { return enabled; }

 private:
  // The attempt is counted before the failure check, so a failed call still raises `calls` but
  // leaves `enabled` as it was. `fail_with` stays set until the test clears it.
  std::expected<void, std::string> change(bool on) {
    ++calls;
    if (fail_with) return std::unexpected(*fail_with);
    enabled = on;
    return {};
  }
};

}  // namespace tvl::test
