#pragma once
// Byte encoders shared by every module: hexadecimal, SHA-256 and base64.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::text {

// The value of one hexadecimal digit (either case); -1 for any other character.
int hex_digit(char c);
// Every character a hexadecimal digit (either case) or '-', the empty text included: the
// characters of the site's ids.
bool hex_or_dash(std::string_view s);
// Lowercase hexadecimal, two digits a byte.
std::string hex(std::string_view bytes);
// The bytes of a hexadecimal text (either case); none when a character is no hex digit or the
// length is odd.
std::optional<std::string> unhex(std::string_view digits);

// The 32 bytes of the SHA-256 of `data`.
std::string sha256(std::string_view data);
// `hex(sha256(data))`: 64 lowercase digits.
std::string sha256_hex(std::string_view data);

// Standard base64 with "=" padding.
std::string base64(std::string_view bytes);
// The bytes of strict standard base64: "=" padding only at the end, no white space, no other
// alphabet; none otherwise.
std::optional<std::string> unbase64(std::string_view text);
// Unpadded URL-safe base64 ("-" and "_" for "+" and "/").
std::string base64url(std::string_view bytes);

}  // namespace tvl::text
