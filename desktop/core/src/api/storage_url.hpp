#pragma once
// Checks of what goes to the site's storage: the shape of a signed upload URL and the part
// checksum header.
#include <optional>
#include <string>
#include <string_view>

namespace tvl::api {

// Whether the URL has the shape of a storage upload URL: https, and either a signed upload
// path, or a desktop upload folder with an "X-Amz-Signature" query pair.
bool check_upload_url(std::string_view url);

// The checked URL in the form the uploader sends it to (dot segments resolved), or nothing when
// `check_upload_url` refuses it. The uploader connects only to this URL's host.
std::optional<std::string> checked_upload_url(std::string_view url);

// The "x-amz-checksum-sha256" value of a SHA-256 in hexadecimal: its 32 bytes in standard
// base64; nothing unless the text is exactly 64 hexadecimal digits.
std::optional<std::string> checksum_header(std::string_view sha256_hex);

}  // namespace tvl::api
