#pragma once
// A fake update host on 127.0.0.1 over TLS (test CA): a release manifest and its package, signed
// at test time by the minisign tool with a key made for the test, and bodies of any size made
// while they are sent.
#include <atomic>
#include <cstdint>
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
  // The signature file of `bytes` kept in a file named `file_name`, signed as the tool does by
  // default (its trusted comment names the file: "timestamp:...\tfile:<name>\thashed").
  std::string sign(std::string_view bytes, const std::string& file_name) const;

 private:
  TempDir dir_;
};

class FakeUpdateHost {
 public:
  struct Release {
    std::string version = "0.1.46";
    std::string package = "PACKAGE-0.1.46";
    std::optional<std::string> signed_as{};  // the file name signed; else the version's package name
    bool flip_package_byte = false;  // served bytes differ from the signed ones in one byte
    bool flip_comment_byte = false;  // the trusted comment differs in one byte
    bool other_key = false;          // signed with a key that is not the configured one
    bool http_url = false;           // the package address is http://
    bool http_manifest = false;      // the manifest is served (and configured) over plain http
    bool truncated = false;          // the connection ends halfway through the package
    // The package served is this many bytes made while they are sent (chunked, no length).
    std::optional<std::uint64_t> made_package_bytes{};
  };

  FakeUpdateHost();
  // Serves this release at "/latest.json" and its package from now on.
  void publish(const Release& r);
  // Serves at "/latest.json" a manifest of `bytes` bytes made while they are sent (chunked).
  void publish_made_manifest(std::uint64_t bytes);
  std::string manifest_url() const { return (http_manifest_ ? plain.url() : peer.url()) + "/latest.json"; }
  // Endpoints, key and roots of this host.
  updater::UpdaterConfig config() const;
  // The body bytes made so far for made answers; they are made only as fast as they go out.
  std::uint64_t made_bytes() const { return made_->load(); }

  TestCa ca;
  FakePeer peer;
  FakePeer plain;  // the same host without TLS
  MinisignKey key;
  MinisignKey other;
  json::Json last_manifest;

 private:
  FakePeer::Route made_route(std::uint64_t bytes, char fill);
  bool http_manifest_ = false;
  std::shared_ptr<std::atomic<std::uint64_t>> made_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace tvl::test
