#pragma once
// Masking of the member's profile folder and account name in texts that leave the machine.
#include <optional>
#include <string>
#include <string_view>

namespace tvl::text {

// The profile folder becomes "%USERPROFILE%" (also written with "/"), then the account name
// "<user>"; a folder of 3 bytes or fewer and a one-byte name are left alone.
std::string redact_user(std::string_view text, const std::optional<std::string>& profile,
                        const std::optional<std::string>& user);

}  // namespace tvl::text
