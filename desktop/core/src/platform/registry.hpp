#pragma once
// Text values of the system registry.
// (A Windows build would use RegGetValueW with RRF_RT_REG_SZ into a 2,048-byte buffer, answering
// absent for a value that does not fit.)
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::platform {

enum class Hive { CurrentUser, LocalMachine };

class Registry {
 public:
  virtual ~Registry() = default;
  // The text value `name` of `key` under `hive`; absent when the key, the value or a text of
  // it is missing or cannot be read.
  virtual std::optional<std::string> text(Hive hive, std::string_view key, std::string_view name) const = 0;
};

}  // namespace tvl::platform
