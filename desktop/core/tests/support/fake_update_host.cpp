#include "support/fake_update_host.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "text/encode.hpp"

namespace tvl::test {

namespace {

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
  run("minisign -G -W -p '" + (dir_ / "key.pub").string() + "' -s '" + (dir_ / "key.sec").string() + "'");
}

std::string MinisignKey::public_key_setting() const { return text::base64(TempDir::read(dir_ / "key.pub")); }

std::string MinisignKey::sign(std::string_view bytes, const std::string& trusted_comment) const {
  auto file = dir_.write("payload", bytes);
  auto sig = dir_ / "payload.minisig";
  run("minisign -S -s '" + (dir_ / "key.sec").string() + "' -m '" + file.string() + "' -x '" + sig.string() +
      "' -t '" + trusted_comment + "'");
  return TempDir::read(sig);
}

FakeUpdateHost::FakeUpdateHost() : ca(TestCa::make()), peer(tls_options(ca)) {}

void FakeUpdateHost::publish(const Release& r) {
  auto text = (r.other_key ? other : key).sign(r.package);
  if (r.flip_comment_byte) {
    auto end = text.find('\n', text.find("\ntrusted comment: ") + 1);
    text[end - 1] = text[end - 1] == '0' ? '1' : '0';
  }
  auto signature_file = text::base64(text);
  std::string served = r.package;
  if (r.flip_package_byte) served[served.size() / 2] ^= 0x01;
  auto name = "/pkg/Tovrel-App-" + std::to_string(std::hash<std::string>{}(r.version)) + ".bin";
  FakePeer::Route pkg;
  pkg.body = served;
  pkg.headers = {{"Content-Type", "application/octet-stream"}};
  if (r.truncated) pkg.cut_after = served.size() / 2;
  peer.route("GET", name, pkg);
  std::string base = r.http_url ? "http://127.0.0.1:" + std::to_string(peer.port()) : peer.url();
  last_manifest = {{"version", r.version},
                   {"notes", "notes"},
                   {"pub_date", "2026-12-01T00:00:00Z"},
                   {"platforms", {{"linux-x86_64", {{"url", base + name}, {"signature", signature_file}}}}}};
  FakePeer::Route manifest;
  manifest.body = last_manifest.dump();
  manifest.headers = {{"Content-Type", "application/json"}, {"ETag", "\"v-" + r.version + "\""}};
  peer.route("GET", "/latest.json", manifest);
}

updater::UpdaterConfig FakeUpdateHost::config() const {
  updater::UpdaterConfig c;
  c.endpoints = {manifest_url()};
  c.public_key = key.public_key_setting();
  c.trust = net::Trust::system_plus(ca.root_pem);
  return c;
}

}  // namespace tvl::test
