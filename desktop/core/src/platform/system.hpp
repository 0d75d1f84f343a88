#pragma once
// Operating-system facts and switches the core needs: the local application data folder, the
// environment, the user-interface language, the process id and the process priority.
// (A Windows build would use the known folder for local application data, GetUserDefaultUILanguage,
// GetCurrentProcessId and SetPriorityClass.)
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::platform {

class System {
 public:
  virtual ~System() = default;
  // The per-user local application data folder; empty when it cannot be found.
  virtual std::optional<std::filesystem::path> local_data_dir() const = 0;
  // An environment variable; empty when unset.
  virtual std::optional<std::string> env(std::string_view name) const = 0;
  // The user-interface language as a tag such as "pt-BR" or "en"; empty text when unknown.
  virtual std::string ui_language() const = 0;
  // This program's own process id.
  virtual std::uint32_t process_id() const;
  // Lowers the whole process to below-normal priority: the threads it has and every thread
  // started afterwards, but the capture's (see `run_at_normal_priority`). False on failure.
  virtual bool lower_priority() = 0;
};

// The environment value of `name` when it is set, valid UTF-8 and not blank; else `fallback`.
std::string env_or_default(const System& system, std::string_view name, std::string_view fallback);

}  // namespace tvl::platform
