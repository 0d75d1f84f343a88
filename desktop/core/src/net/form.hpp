#pragma once
// application/x-www-form-urlencoded texts: query values written and read as browsers do.
#include <optional>
#include <string>
#include <string_view>

namespace tvl::net {

// Letters, digits and "*-._" kept, a blank as "+", every other byte as "%XX" (capital digits).
std::string form_encode(std::string_view s);
// "+" as a blank and each "%XX" as its byte; a "%" without two hex digits stays as it is.
std::string form_decode(std::string_view s);
// The decoded value of the first parameter of `query` whose decoded name is `name` ("" for a
// parameter without "="); none when there is no such parameter. Empty pieces are skipped.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace tvl::net
