/*
 * Builds signed releases and serves them from local peers, so that an updater can be run against
 * good and deliberately damaged ones. publish() signs the package first, then applies the damage a
 * Release asks for, and last registers the package and the manifest that points to it. config()
 * gives the matching endpoint, public key and root; call it after publishing, since the manifest's
 * address depends on which peer served it last.
 */
#include "support/fake_update_host.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "text/encode.hpp"

namespace tvl::test {

namespace {

// Goes through the shell with its output dropped; a non-zero exit throws, so a missing tool stops
// the test at once.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

FakePeer::Options tls_options(const TestCa& ca) {
  FakePeer::Options o;
  o.tls = ca.leaf;
  return o;
}

}  // namespace

MinisignKey::MinisignKey() {
  // -W makes a key without a password, so neither this step nor the later signing stops at a
  // prompt.
  run("minisign -G -W -p '" + (dir_ / "key.pub").string() + "' -s '" + (dir_ / "key.sec").string() + "'");
}

std::string MinisignKey::public_key_setting() const { return text::base64(TempDir::read(dir_ / "key.pub")); }

std::string MinisignKey::sign(std::string_view bytes, const std::string& file_name) const {
  auto file = dir_.write(file_name, bytes);
  auto sig = dir_ / (file_name + ".minisig");
  run("minisign -S -s '" + (dir_ / "key.sec").string() + "' -m '" + file.string() + "' -x '" + sig.string() + "'");
  return TempDir::read(sig);
}

// `ca` is declared before `peer` in the class, so the certificate exists when the peer's options
// are built from it.
FakeUpdateHost::FakeUpdateHost() : ca(TestCa::make()), peer(tls_options(ca)) {}

FakePeer::Route FakeUpdateHost::made_route(std::uint64_t bytes, char fill) {
  static constexpr std::uint64_t kPiece = 64 * 1024;
  FakePeer::Route route;
  // Each call makes the next piece: 100000 bytes come as 65536, then 34464, then empty strings.
  // The counter is shared, so the route can hold it independently of this object.
  route.body_source = [left = bytes, fill, made = made_]() mutable {
    auto n = std::min(left, kPiece);
    left -= n;
    *made += n;
    return std::string(static_cast<std::size_t>(n), fill);
  };
  return route;
}

void FakeUpdateHost::publish(const Release& r) {
  const auto signed_name = r.signed_as.value_or("Tovrel-App-" + r.version + "-setup.exe");
  auto text = (r.other_key ? other : key).sign(r.package, signed_name);
  if (r.flip_comment_byte) {
    // The search starts just past the newline that opens the comment line, so it finds the one
    // that ends it. The byte before that is the comment's last: "hashed" becomes "hashee", which
    // breaks the signature over the comment but not the one over the package.
    auto end = text.find('\n', text.find("\ntrusted comment: ") + 1);
    text[end - 1] = text[end - 1] == 'd' ? 'e' : 'd';
  }
  auto signature_file = text::base64(text);
  std::string served = r.package;
  // Done on a copy after signing: in "PACKAGE-0.1.46" (14 bytes) byte 7 turns from '-' into ','.
  if (r.flip_package_byte) served[served.size() / 2] ^= 0x01;
  auto name = "/pkg/Tovrel-App-" + std::to_string(std::hash<std::string>{}(r.version)) + ".bin";
  FakePeer::Route pkg;
  // A made body takes the place of `served`, so the byte flip and the truncation have no effect on
  // it, and the signature still covers `r.package`.
  if (r.made_package_bytes) {
    pkg = made_route(*r.made_package_bytes, 'p');
  } else {
    pkg.body = served;
    if (r.truncated) pkg.cut_after = served.size() / 2;
  }
  pkg.headers = {{"Content-Type", "application/octet-stream"}};
  peer.route("GET", name, pkg);
  std::string base = r.http_url ? "http://127.0.0.1:" + std::to_string(peer.port()) : peer.url();
  last_manifest = {{"version", r.version},
                   {"notes", "notes"},
                   {"pub_date", "2026-12-01T00:00:00Z"},
                   {"platforms", {{"linux-x86_64", {{"url", base + name}, {"signature", signature_file}}}}}};
  FakePeer::Route manifest;
  manifest.body = last_manifest.dump();
  // The ETag follows the version alone, so publishing the same version again keeps it.
  manifest.headers = {{"Content-Type", "application/json"}, {"ETag", "\"v-" + r.version + "\""}};
  http_manifest_ = r.http_manifest;
  (r.http_manifest ? plain : peer).route("GET", "/latest.json", manifest);
}

void FakeUpdateHost::publish_made_manifest(std::uint64_t bytes) {
  // Spaces are legal JSON whitespace, so the body gives a parser no wrong byte to stop at early.
  auto route = made_route(bytes, ' ');
  route.headers = {{"Content-Type", "application/json"}};
  http_manifest_ = false;
  peer.route("GET", "/latest.json", route);
}

updater::UpdaterConfig FakeUpdateHost::config() const {
  updater::UpdaterConfig c;
  c.endpoints = {manifest_url()};
  c.public_key = key.public_key_setting();
  c.trust = net::Trust::system_plus(ca.root_pem);
  return c;
}

}  // namespace tvl::test
