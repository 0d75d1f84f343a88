#include "files/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "files/reader.hpp"
#include "text/encode.hpp"

namespace tvl::files {

namespace {

constexpr std::size_t kDigestChunk = 1 << 20;

// The crypto library sets itself up on the first thread that uses it and keeps state for that
// thread; do it on the main thread at start rather than on a pool thread that never ends.
[[maybe_unused]] const bool kCryptoReady = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

}  // namespace

std::expected<FileDigest, std::error_code> file_sha256(const std::filesystem::path& path) {
  auto reader = Reader::open(path);
  if (!reader) return std::unexpected(reader.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  auto buffer = std::make_unique_for_overwrite<char[]>(kDigestChunk);
  std::uint64_t size = 0;
  for (;;) {
    auto n = (*reader)->read({buffer.get(), kDigestChunk});
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), *n);
    size += *n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return FileDigest{size, text::hex({reinterpret_cast<const char*>(digest), len})};
}

}  // namespace tvl::files
