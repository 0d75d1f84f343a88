#pragma once
// Source links of coach answers: only a secure web address of a public host name opens, and what
// opens is the address as the parser wrote it, so the link tested is the link opened.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "shell/shell.hpp"

namespace tvl::coach {

inline constexpr std::size_t kMaxLinkBytes = 2'048;
inline constexpr const char* kLinkNotAllowed = "link not allowed";

// A host with a dot that is neither an IP address nor a loopback name.
bool link_host(std::string_view host);
// The parsed link's serialisation when the link may open, else none.
std::optional<std::string> link_allowed(std::string_view link);

// Null once the link was handed to the shell's link opener; "link not allowed" or the opener's
// failure text otherwise.
std::expected<json::Json, std::string> coach_open_source(shell::Shell& shell, std::string_view url);

}  // namespace tvl::coach
