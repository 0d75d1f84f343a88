#pragma once
// Reading the site's error answers: the wait after a 429 and the short reason of a failed call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::api {

// Error bodies larger than this are never parsed.
inline constexpr std::size_t kErrorBodyLimit = 2048;
inline constexpr std::uint64_t kDefaultRetryS = 60;
inline constexpr std::uint64_t kMinRetryS = 5;
inline constexpr std::uint64_t kMaxRetryS = 3600;

// Seconds to wait after a 429: the "retry-after" header as an unsigned decimal (one leading "+"
// allowed), else the body's integer "retryAfterS", else 60; clamped to 5..3600.
std::uint64_t retry_after_secs(const std::optional<std::string>& header, std::string_view body);

// The "reason" of a small JSON error body: 1 to 40 characters of "a" to "z" and "_".
std::optional<std::string> error_reason(std::string_view body);

// Whether a header value may be read: printable ASCII and tabs only.
bool visible_header_text(std::string_view value);

}  // namespace tvl::api
