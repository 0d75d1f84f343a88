/*
 * Makes the random values of one browser sign-in and hashes the verifier into its challenge.
 */
#include "auth/pkce.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "text/encode.hpp"

namespace tvl::auth {

namespace {

// OpenSSL's generator, seeded from the kernel's.
bool fill_random(unsigned char* out, std::size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

}  // namespace

std::string random_b64(std::size_t count) {
  std::vector<unsigned char> buf(count);
  if (!fill_random(buf.data(), count)) {
    // The buffer may still hold its initial zeros here, so going on could give a predictable
    // verifier or state.
    log::error(log::kAuthTarget, "OS random source");
    std::abort();
  }
  return text::base64url({reinterpret_cast<const char*>(buf.data()), count});
}

std::string pkce_challenge(std::string_view verifier) {
  return text::base64url(text::sha256(verifier));
}

Pkce pkce_pair() {
  Pkce p;
  p.verifier = random_b64(32);
  p.challenge = pkce_challenge(p.verifier);
  // Drawn separately from the verifier, because the state travels in the redirect address and must
  // not reveal it.
  p.state = random_b64(16);
  return p;
}

}  // namespace tvl::auth
