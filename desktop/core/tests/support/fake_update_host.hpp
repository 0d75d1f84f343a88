#pragma once
// A fake update host on 127.0.0.1 over TLS (test CA): a release manifest and its package, signed
// at test time by the minisign tool with a key made for the test.
#include <memory>
#include <optional>
#include <string>

#include "support/fake_peer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "updater/source.hpp"

namespace tvl::test {

// A minisign key pair in a folder of its own; signs files with the tool.
class MinisignKey {
 public:
  MinisignKey();
  // The base64 text of the public-key file, as the updater is configured.
  std::string public_key_setting() const;
  // The signature file of `bytes` with this trusted comment, as the tool writes it.
  std::string sign(std::string_view bytes, const std::string& trusted_comment = "timestamp:1700000000") const;

 private:
  TempDir dir_;
};

class FakeUpdateHost {
 public:
  struct Release {
    std::string version = "0.1.46";
    std::string package = "PACKAGE-0.1.46";
    bool flip_package_byte = false;  // served bytes differ from the signed ones in one byte
    bool flip_comment_byte = false;  // the trusted comment differs in one byte
    bool other_key = false;          // signed with a key that is not the configured one
    bool http_url = false;           // the package address is http://
    bool truncated = false;          // the connection ends halfway through the package
  };

  FakeUpdateHost();
  // Serves this release at "/latest.json" and its package from now on.
  void publish(const Release& r);
  std::string manifest_url() const { return peer.url() + "/latest.json"; }
  // Endpoints, key and roots of this host.
  updater::UpdaterConfig config() const;

  TestCa ca;
  FakePeer peer;
  MinisignKey key;
  MinisignKey other;
  json::Json last_manifest;
};

}  // namespace tvl::test
