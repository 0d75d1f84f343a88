// The update host's texts: a release manifest as its answer's body, and a package with its
// minisign signature and the configured key.
#include <fstream>

#include "json/json.hpp"
#include "targets.hpp"
#include "text/encode.hpp"
#include "updater/signature.hpp"
#include "updater/source.hpp"
#include "updater/version.hpp"

namespace tvl::fuzz {

namespace {

// The running version the check compares with.
constexpr std::string_view kCurrent = "0.1.45";

void fuzz_manifest(std::string_view input) {
  auto update = updater::read_manifest(input);
  if (!update) return;
  check(updater::valid_version(update->version), "a manifest's version that names no file was taken");
  check(!(updater::version_newer(update->version, kCurrent) && updater::version_newer(kCurrent, update->version)),
        "two versions are each newer than the other");
  // The manifest is kept whole: written again, it gives the same release.
  auto again = updater::read_manifest(json::write_compact(update->manifest));
  check(again && again->version == update->version && again->url == update->url &&
            again->signature == update->signature && again->manifest == update->manifest,
        "a manifest written back does not read the same");
}

// The key file of the seeds, for inputs whose key no longer reads.
constexpr std::string_view kSeedKey =
    "untrusted comment: minisign public key BB8B27FB276D555E\n"
    "RWReVW0n+yeLu+wAr0hYx3QVBTWHYp2drJ2yuvTETqRDt6zdRz/+snWA\n";

// The package name the signature's trusted comment must carry.
constexpr std::string_view kPackageName = "Tovrel-App-1.0.0-setup.exe";

// The input is the key file, a NUL byte, the signature file, a NUL byte and the package's
// bytes; the two files are configured and published as base64 texts, so they are encoded here
// and the mutations reach their lines.
void fuzz_signature(std::string_view input) {
  auto first = input.find('\0');
  std::string_view key_file = input.substr(0, first);
  std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
  auto second = rest.find('\0');
  std::string_view signature_file = rest.substr(0, second);
  std::string_view package = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

  auto key = updater::parse_public_key(text::base64(key_file));
  if (!key) key = updater::parse_public_key(text::base64(kSeedKey));
  check(key.has_value(), "the seeds' key does not read");
  // The package is checked from its file, as a download is.
  const auto file = scratch_folder() / "package";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(package.data(), static_cast<std::streamsize>(package.size()));
  auto verified = updater::verify_package_file(file, text::base64(signature_file), *key, kPackageName);
  if (!verified) (void)updater::signature_error_text(verified.error());
  check(!verified || (verified->size == package.size() && verified->sha256 == updater::sha256_hex(package)),
        "a verified package's size or SHA-256 is not its file's");
  // The texts as they come, for the decoder.
  (void)updater::parse_public_key(key_file);
  (void)updater::verify_package_file(file, signature_file, *key, kPackageName);
}

}  // namespace

std::vector<Target> updater_targets() {
  return {{"manifest", fuzz_manifest,
           {"{", "}", "[", "]", "\"", ":", ",", "\"version\":", "\"platforms\":", "\"linux-x86_64\":", "\"url\":",
            "\"signature\":", "\"0.1.46\"", "\"v1.2.3\"", "\"1.2-beta\"", "\"..\"", "\"https://127.0.0.1/p.bin\"",
            "null", "\\u0000"}},
          {"signature", fuzz_signature,
           {"\n", "\r\n", std::string(1, '\0'), "=", "==", "RWRe", "RURe", "RWQ", "untrusted comment: ",
            "trusted comment: ", "timestamp:1700000000", "\t", "A", "/", "+"}}};
}

}  // namespace tvl::fuzz
