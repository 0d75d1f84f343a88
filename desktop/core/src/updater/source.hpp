#pragma once
// The update host: release manifests asked in their configured order, and the package of a
// release downloaded over HTTPS into its file and verified there against its signature before
// anything uses it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "net/http.hpp"
#include "updater/signature.hpp"

namespace tvl::updater {

// The largest package taken: well above any installer of the program. It goes to its file as it
// arrives and is verified from there, never held in memory whole.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;
// The most a manifest may hold, for the check and for the probe of its entity tag alike.
inline constexpr std::size_t kMaxManifestBytes = 256 * 1024;

// Where updates come from. The built-in values are the defaults of the settings that may
// replace them (see `updater_config`).
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // manifest addresses (HTTPS), asked in this order
  std::string public_key;              // base64 text of a minisign public-key file
  net::Trust trust;                    // roots for the update host
  std::string user_agent;
  std::uint64_t max_package_bytes = kMaxPackageBytes;  // a bigger package is refused as it arrives
};

// A release found by a check: its version, the manifest it came from (kept whole) and the
// package entry of this platform.
struct StoredUpdate {
  std::string version;
  json::Json manifest;
  std::string url;
  std::string signature;
};

// The release of a manifest for this platform; fails when the manifest lacks a usable version
// (the safe form of `valid_version`), or this platform's `url` and `signature`.
std::expected<StoredUpdate, std::string> update_from_manifest(const json::Json& manifest);

// A manifest answer's body: bounded in size and nesting, read strictly, then its release as
// `update_from_manifest` gives it.
std::expected<StoredUpdate, std::string> read_manifest(std::string_view body);

// Asks the endpoints in order and takes the first usable manifest (HTTPS only, at most 256 KiB,
// refused at the first byte beyond). None: no newer release (an
// answer 204, or a version not newer than `current` in the one version order).
runtime::Task<std::expected<std::optional<StoredUpdate>, std::string>> check_for_update(const UpdaterConfig& config,
                                                                                       std::string current);

// Called per received chunk with its length and the announced total (none or 0: unknown).
using ChunkProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

// Downloads the package into `file` (made anew, the member's alone) as it arrives, then verifies
// it there with the configured key, signed under the package name of the update's version: its
// size and SHA-256, or the failure's text with no file left.
runtime::Task<std::expected<PackageFacts, std::string>> download_package(const UpdaterConfig& config,
                                                                          const StoredUpdate& update,
                                                                          std::filesystem::path file,
                                                                          ChunkProgress progress);

// Verifies a kept package file against a manifest's signature, as after a download.
std::expected<PackageFacts, std::string> verify_kept(const UpdaterConfig& config, const StoredUpdate& update,
                                                     const std::filesystem::path& file);

}  // namespace tvl::updater
