/*
 * Maps the kind of a credential store failure to a fixed short text, leaving the platform's detail
 * out.
 */
#include "platform/credential_store.hpp"

namespace tvl::platform {

std::string CredentialError::text() const {
  switch (kind) {
    case Kind::PlatformFailure: return "platform failure";
    case Kind::NoStorageAccess: return "no storage access";
    case Kind::TooLong: return "too long";
    case Kind::Other: break;
  }
  return "other";
}

}  // namespace tvl::platform
