/*
 * Checks that a package file was signed with the configured key and under the expected name.
 * parse_public_key turns the configured text into a key; verify_package_file then has
 * check_signature settle everything that needs no package bytes, and only after that reads the
 * file, once, feeding the signature check and the SHA-256 from the same pieces. Each failure maps
 * to its own SignatureError, which signature_error_text words for the log or the member. OpenSSL's
 * per-thread state is released before verify_package_file and sha256_hex return.
 */
#include "updater/signature.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include "files/reader.hpp"
#include "text/encode.hpp"

namespace tvl::updater {

namespace {

// Both blobs start with two algorithm bytes and eight key id bytes. The 32-byte key makes 42 in
// all, the 64-byte signature 74.
constexpr std::size_t kKeyBlobSize = 2 + 8 + 32;
constexpr std::size_t kSignatureBlobSize = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureSize = 64;
// Limits the base64 text before it is decoded, so an oversized signature costs no work.
constexpr std::size_t kMaxSignatureText = 4096;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A package file is hashed in pieces of this size.
constexpr std::size_t kVerifyChunk = 1 << 20;

// The lines of a small minisign file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into the text, so the caller must keep that string alive while using them.
  // "a\r\nb\n" gives "a" and "b": a final line end adds no empty line, and empty text gives no
  // lines.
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

// Ed25519 takes the whole message in one call and no separate digest, hence the null digest and
// why a plain signature needs the whole file in memory. Only a result of exactly 1 counts as
// verified; OpenSSL reports errors with other values, negative ones included.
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
  // The first matching field wins. For "timestamp:1\tfile:app.bin" the first round drops
  // "timestamp:1" and the second returns "app.bin"; a last field that does not match ends the
  // search with none.
  constexpr std::string_view kField = "file:";
  for (;;) {
    auto tab = comment.find('\t');
    auto field = comment.substr(0, tab);
    if (field.starts_with(kField)) return field.substr(kField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

// The buffer fits the largest digest OpenSSL has; n holds the real length, 32 for SHA-256. The
// result is raw bytes, not hex.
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
    case SignatureError::NotPrehashed: return "the package is too large for a signature that is not prehashed";
    case SignatureError::Unreadable: return "the package file could not be read";
  }
  return "the package signature did not verify";
}

std::expected<PublicKey, SignatureError> parse_public_key(std::string_view base64_key_file) {
  auto file = text::unbase64(base64_key_file);
  if (!file) return std::unexpected(SignatureError::BadKey);
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return std::unexpected(SignatureError::BadKey);
  auto blob = text::unbase64(lines[1]);
  // The exact size is checked before the copies below, which rely on fixed offsets: 0 to 2
  // algorithm, 2 to 10 key id, 10 to 42 key.
  if (!blob || blob->size() != kKeyBlobSize || blob->substr(0, 2) != "Ed") return std::unexpected(SignatureError::BadKey);
  PublicKey key;
  std::copy(blob->begin() + 2, blob->begin() + 10, key.key_id.begin());
  std::copy(blob->begin() + 10, blob->end(), key.key.begin());
  return key;
}

namespace {

// What the file must match, once the signature's form, key and trusted comment checked out.
struct FileSignature {
  bool prehashed = false;
  std::string signature;  // the Ed25519 signature of the file (or of its BLAKE2b-512)
};

// The order matters: the form is checked before any offset is used, the key id before the costly
// verification, and the global signature before the comment's file name is believed. A success
// says nothing yet about the package bytes; the caller still has to verify the returned signature
// against them.
std::expected<FileSignature, SignatureError> check_signature(std::string_view signature, const PublicKey& key,
                                                             std::string_view file_name) {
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
  // "Ed" signs the file itself and "ED" its BLAKE2b-512. The case of the second letter is the only
  // difference, so the comparison must stay case-sensitive.
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected(SignatureError::Unsupported);
  // The blob holds char, which is signed on common platforms: the byte 0x90 would read as -112 and
  // never equal 144 without the cast.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), blob->begin() + 2, [](std::uint8_t a, char b) {
        return a == static_cast<std::uint8_t>(b);
      }))
    return std::unexpected(SignatureError::WrongKey);
  std::string_view file_signature = std::string_view(*blob).substr(10);

  // The trusted comment is bound to the file signature by the global signature.
  const auto comment = lines[2].substr(kTrustedPrefix.size());
  // The signed message is the 64 signature bytes followed directly by the comment text without its
  // prefix or line end; one byte more or less makes the check fail.
  std::string comment_message(file_signature);
  comment_message += comment;
  if (!ed25519_verify(key.key, comment_message, *global)) return std::unexpected(SignatureError::BadComment);
  // A comment without a "file:" field yields none, which differs from every name and so is refused
  // as well.
  if (signed_file_name(comment) != file_name) return std::unexpected(SignatureError::WrongFile);
  return FileSignature{algorithm == "ED", std::string(file_signature)};
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Null when the context cannot be made or started, so the caller has a single thing to test.
DigestContext digest_context(const EVP_MD* md) {
  DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) ctx.reset();
  return ctx;
}

// Ends the digest, so it can be called once per context. It returns raw bytes, or an empty string
// on failure.
std::string digest_end(EVP_MD_CTX* ctx) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx, out, &n) != 1) return {};
  return std::string(reinterpret_cast<char*>(out), n);
}

}  // namespace

std::expected<PackageFacts, SignatureError> verify_package_file(const std::filesystem::path& path,
                                                                std::string_view signature, const PublicKey& key,
                                                                std::string_view file_name) {
  // Pool threads live until the process ends: OpenSSL's state for this one is freed on the way out.
  struct FreeThreadState {
    // Declared before every other local, so it is destroyed last, after the digest contexts, and
    // on every early return too.
    ~FreeThreadState() { OPENSSL_thread_stop(); }
  } freed;
  auto checked = check_signature(signature, key, file_name);
  if (!checked) return std::unexpected(checked.error());
  auto reader = files::Reader::open(path);
  if (!reader) return std::unexpected(SignatureError::Unreadable);
  // The size at opening decides whether a plain signature is accepted and is the upper bound for
  // the reading below.
  const auto size = (*reader)->size();
  // A signature that is not prehashed signs the whole file, which must then be held at once.
  if (!checked->prehashed && size > kMaxPlainSignedBytes) return std::unexpected(SignatureError::NotPrehashed);
  auto blake = digest_context(EVP_blake2b512());
  auto sha = digest_context(EVP_sha256());
  if (!blake || !sha) return std::unexpected(SignatureError::Unreadable);
  std::string whole;
  std::vector<char> buffer(kVerifyChunk);
  PackageFacts facts;
  for (;;) {
    auto n = (*reader)->read(buffer);
    if (!n) return std::unexpected(SignatureError::Unreadable);
    if (*n == 0) break;
    // The SHA-256 covers the very bytes the signature is checked against. Hashing in a second
    // reading could describe a file that changed in between.
    EVP_DigestUpdate(sha.get(), buffer.data(), *n);
    if (checked->prehashed)
      EVP_DigestUpdate(blake.get(), buffer.data(), *n);
    else
      whole.append(buffer.data(), *n);
    facts.size += *n;
    // If the file had 100 bytes at opening and 150 have been read, it is refused. This also keeps
    // the memory for a plain signature bounded.
    if (facts.size > size) return std::unexpected(SignatureError::Unreadable);  // it grew meanwhile
  }
  const std::string prehash = checked->prehashed ? digest_end(blake.get()) : std::string();
  if (!ed25519_verify(key.key, checked->prehashed ? std::string_view(prehash) : std::string_view(whole),
                      checked->signature))
    return std::unexpected(SignatureError::Mismatch);
  // Filled in only after the signature matched, so callers never get the hash of a package that
  // failed.
  facts.sha256 = text::hex(digest_end(sha.get()));
  return facts;
}

std::string sha256_hex(std::string_view bytes) {
  auto d = digest(EVP_sha256(), bytes);
  // The applier hashes on a pool thread that lives until the process ends: free OpenSSL's
  // per-thread state at once.
  OPENSSL_thread_stop();
  // A failed digest gives an empty string and not an error, so callers must not take an empty
  // result for a hash.
  return d ? text::hex(*d) : std::string();
}

}  // namespace tvl::updater
