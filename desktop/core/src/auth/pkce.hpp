#pragma once
// Proof key for the browser sign-in: verifier, S256 challenge and state from the OS random source.
#include <cstddef>
#include <string>
#include <string_view>

namespace tvl::auth {

struct Pkce {
  std::string verifier;   // 43 characters
  std::string challenge;  // 43 characters
  std::string state;      // 22 characters
};

// `count` bytes of the OS random source, as unpadded URL-safe base64. Ends the program when no
// random source works.
std::string random_b64(std::size_t count);
// The S256 challenge of a verifier: base64url of the SHA-256 of its ASCII bytes.
std::string pkce_challenge(std::string_view verifier);
Pkce pkce_pair();

}  // namespace tvl::auth
