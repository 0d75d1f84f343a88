#pragma once
// The masking every report-bound text gets: the member's profile folder and account name, read
// from the environment, never leave the machine.
#include <optional>
#include <string>
#include <string_view>

namespace tvl::platform {
class System;
}

namespace tvl::tasks {

// USERPROFILE and USERNAME, each none when unset or not valid text.
struct UserNames {
  std::optional<std::string> profile;
  std::optional<std::string> user;
};
UserNames user_names(const platform::System& system);

// Control characters become spaces, the user is masked, the first 200 characters are kept.
std::string mask_user_text(const platform::System& system, std::string_view text);

}  // namespace tvl::tasks
