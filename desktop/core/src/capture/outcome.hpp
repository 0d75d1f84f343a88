#pragma once
// Texts bound for the recording report: outside texts (error messages, device and system names)
// made fit to travel.
#include <optional>
#include <string>
#include <string_view>

namespace tvl::capture {

// Control characters (U+0000–U+001F, U+007F–U+009F) become spaces, white space is trimmed at both
// ends, the profile folder and the account name are masked, and the first 200 characters are
// kept. Invalid UTF-8 is replaced first. Never fails.
std::string clean_report_text(std::string_view text, const std::optional<std::string>& profile,
                              const std::optional<std::string>& user);

}  // namespace tvl::capture
