#pragma once
// Unpacking gzip data, for answering a client that does not accept a compressed page.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tvl::text {

// The unpacked bytes; an error text for data that is not one whole gzip stream or that would
// unpack to more than `limit` bytes.
std::expected<std::string, std::string> gunzip(std::string_view packed, std::size_t limit = 64u << 20);

}  // namespace tvl::text
