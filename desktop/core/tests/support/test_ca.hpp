#pragma once
// A throw-away certificate authority made at run time: a root and a leaf for 127.0.0.1 (IP SAN)
// signed by it, for TLS fakes and the clients that trust them.
#include <string>

#include "net/server.hpp"

namespace tvl::test {

struct TestCa {
  struct Options {
    std::string name = "Tovrel Test Root";
    bool sha1_root = false;  // the root signs itself with SHA-1, as old pinned roots do
  };

  std::string root_pem;      // the root certificate, to trust
  net::TlsIdentity leaf;     // the leaf for 127.0.0.1 and its key, to serve

  static TestCa make(Options options);
  static TestCa make() { return make(Options{}); }
};

}  // namespace tvl::test
