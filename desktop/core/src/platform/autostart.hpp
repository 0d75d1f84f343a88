#pragma once
// The operating system's start-at-login entry of the program; the entry starts it with
// "--minimized". (A Windows build would use the Run key of the current user.)
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tvl::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Creates or refreshes the entry. The error is the failure's text.
  virtual std::expected<void, std::string> enable() = 0;
  // Removes the entry; no entry is not a failure.
  virtual std::expected<void, std::string> disable() = 0;
  virtual bool is_enabled() const = 0;
};

// The path of the running program.
std::filesystem::path own_executable();

}  // namespace tvl::platform
