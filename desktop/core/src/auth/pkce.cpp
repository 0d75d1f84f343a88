#include "auth/pkce.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cstdlib>
#include <vector>

#include "log/log.hpp"

namespace tvl::auth {

namespace {

// The kernel's generator first; OpenSSL's generator when the kernel refuses.
bool fill_random(unsigned char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = getrandom(out + done, n - done, 0);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done == n) return true;
  return RAND_bytes(out, static_cast<int>(n)) == 1;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string random_b64(std::size_t count) {
  std::vector<unsigned char> buf(count);
  if (!fill_random(buf.data(), count)) {
    log::error("tvl_desktop::auth", "OS random source");
    std::abort();
  }
  return base64url({reinterpret_cast<const char*>(buf.data()), count});
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url({reinterpret_cast<const char*>(digest), sizeof digest});
}

Pkce pkce_pair() {
  Pkce p;
  p.verifier = random_b64(32);
  p.challenge = pkce_challenge(p.verifier);
  p.state = random_b64(16);
  return p;
}

}  // namespace tvl::auth
