#include "updater/signature.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include "text/encode.hpp"

namespace tvl::updater {

namespace {

constexpr std::size_t kKeyBlobSize = 2 + 8 + 32;
constexpr std::size_t kSignatureBlobSize = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureSize = 64;
constexpr std::size_t kMaxSignatureText = 4096;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines of a small minisign file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The value of the trusted comment's "file:" field (fields are separated by tabs), if any.
std::optional<std::string_view> signed_file_name(std::string_view comment) {
  constexpr std::string_view kField = "file:";
  for (;;) {
    auto tab = comment.find('\t');
    auto field = comment.substr(0, tab);
    if (field.starts_with(kField)) return field.substr(kField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

std::optional<std::string> digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<char*>(out), n);
}

}  // namespace

std::string signature_error_text(SignatureError e) {
  switch (e) {
    case SignatureError::BadKey: return "the update key is not a minisign public key";
    case SignatureError::BadSignature: return "the package signature is not a minisign signature";
    case SignatureError::WrongKey: return "the package was signed with another key";
    case SignatureError::Unsupported: return "the package signature uses an unsupported algorithm";
    case SignatureError::Mismatch: return "the package does not match its signature";
    case SignatureError::BadComment: return "the signature's trusted comment does not match";
    case SignatureError::WrongFile: return "the package was signed under another name";
  }
  return "the package signature did not verify";
}

std::expected<PublicKey, SignatureError> parse_public_key(std::string_view base64_key_file) {
  auto file = text::unbase64(base64_key_file);
  if (!file) return std::unexpected(SignatureError::BadKey);
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return std::unexpected(SignatureError::BadKey);
  auto blob = text::unbase64(lines[1]);
  if (!blob || blob->size() != kKeyBlobSize || blob->substr(0, 2) != "Ed") return std::unexpected(SignatureError::BadKey);
  PublicKey key;
  std::copy(blob->begin() + 2, blob->begin() + 10, key.key_id.begin());
  std::copy(blob->begin() + 10, blob->end(), key.key.begin());
  return key;
}

std::expected<void, SignatureError> verify_package(std::string_view bytes, std::string_view signature,
                                                   const PublicKey& key, std::string_view file_name) {
  if (signature.size() > kMaxSignatureText) return std::unexpected(SignatureError::BadSignature);
  auto file = text::unbase64(signature);
  if (!file) return std::unexpected(SignatureError::BadSignature);
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(SignatureError::BadSignature);
  auto blob = text::unbase64(lines[1]);
  auto global = text::unbase64(lines[3]);
  if (!blob || blob->size() != kSignatureBlobSize || !global || global->size() != kGlobalSignatureSize)
    return std::unexpected(SignatureError::BadSignature);

  auto algorithm = blob->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected(SignatureError::Unsupported);
  if (!std::equal(key.key_id.begin(), key.key_id.end(), blob->begin() + 2, [](std::uint8_t a, char b) {
        return a == static_cast<std::uint8_t>(b);
      }))
    return std::unexpected(SignatureError::WrongKey);
  std::string_view file_signature = std::string_view(*blob).substr(10);

  // The trusted comment is bound to the file signature by the global signature.
  const auto comment = lines[2].substr(kTrustedPrefix.size());
  std::string comment_message(file_signature);
  comment_message += comment;
  if (!ed25519_verify(key.key, comment_message, *global)) return std::unexpected(SignatureError::BadComment);
  if (signed_file_name(comment) != file_name) return std::unexpected(SignatureError::WrongFile);

  std::optional<std::string> prehashed;
  if (algorithm == "ED") {
    prehashed = digest(EVP_blake2b512(), bytes);
    if (!prehashed) return std::unexpected(SignatureError::Mismatch);
  }
  if (!ed25519_verify(key.key, prehashed ? std::string_view(*prehashed) : bytes, file_signature))
    return std::unexpected(SignatureError::Mismatch);
  return {};
}

std::string sha256_hex(std::string_view bytes) {
  auto d = digest(EVP_sha256(), bytes);
  // The hand-over hashes on a pool thread that lives until the process ends: free OpenSSL's
  // per-thread state at once.
  OPENSSL_thread_stop();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  if (!d) return out;
  for (unsigned char c : *d) {
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

}  // namespace tvl::updater
