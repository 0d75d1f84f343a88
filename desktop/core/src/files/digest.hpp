#pragma once
// The size and SHA-256 of a file, for checking an upload against what the site stored.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tvl::files {

// Size and lowercase hexadecimal SHA-256 of a file, read in 1 MiB pieces.
struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const FileDigest&) const = default;
};
std::expected<FileDigest, std::error_code> file_sha256(const std::filesystem::path& path);

}  // namespace tvl::files
