#pragma once
// Signed update packages: the minisign format checked with Ed25519, the package read from its
// file in pieces. The signature's key id must be the configured key's; a prehashed signature
// ("ED") signs the BLAKE2b-512 of the file; the global signature over the file signature and the
// trusted comment is verified before the comment is trusted, and the comment's "file:" field must
// name the package that was asked for, so a package signed for one version never passes as
// another. Also the SHA-256 the hand-over writes into the plan.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tvl::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureError {
  BadKey,         // the configured key is not a minisign public key
  BadSignature,   // the signature text is not a minisign signature
  WrongKey,       // signed with another key id
  Unsupported,    // an algorithm other than Ed25519
  Mismatch,       // the file does not match its signature
  BadComment,     // the trusted comment does not match its global signature
  WrongFile,      // signed under another file name than the package asked for
  NotPrehashed,   // a plain signature on a package above kMaxPlainSignedBytes
  Unreadable,     // the package file could not be read to its end
};
std::string signature_error_text(SignatureError e);

// The configured key: the base64 text of a minisign public-key file.
std::expected<PublicKey, SignatureError> parse_public_key(std::string_view base64_key_file);

// A signature that is not prehashed ("Ed") signs the whole file, which its check must hold in
// memory at once: taken only for a package up to this size.
inline constexpr std::uint64_t kMaxPlainSignedBytes = 32ull << 20;

// What a verified package file is: its size and the lower-case hex of its SHA-256.
struct PackageFacts {
  std::uint64_t size = 0;
  std::string sha256;
};

// Checks the file at `path` against `signature`, the base64 text of a minisign signature file
// whose trusted comment holds "file:" and `file_name` as one of its tab-separated fields (as
// minisign writes it), reading the file in pieces; answers its size and SHA-256 from that one
// reading.
std::expected<PackageFacts, SignatureError> verify_package_file(const std::filesystem::path& path,
                                                                std::string_view signature, const PublicKey& key,
                                                                std::string_view file_name);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace tvl::updater
