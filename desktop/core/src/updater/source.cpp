/*
 * Finds an update and fetches its package. check_for_update asks the configured endpoints in turn,
 * and read_manifest and update_from_manifest turn an answer into a StoredUpdate. download_package
 * later streams that update's package to a file and keeps it only once verify_file accepts it;
 * verify_kept runs the same check on a file already on disk. Manifest and package addresses must
 * be HTTPS, and both transfers have a size limit. Failures come back as text ready for display or
 * the log.
 */
#include "updater/source.hpp"

#include <charconv>
#include <memory>

#include "files/writer.hpp"
#include "updater/folder.hpp"
#include "updater/signature.hpp"
#include "updater/version.hpp"

namespace tvl::updater {

namespace {

// This build's package entry in a manifest's `platforms`.
constexpr const char* kPlatformKey = "linux-x86_64";
constexpr std::chrono::seconds kManifestTimeout{30};
constexpr std::chrono::seconds kDownloadTimeout{900};
constexpr const char* kTooLargeManifest = "update manifest too large";
constexpr const char* kTooLargePackage = "package too large";
constexpr int kMaxManifestDepth = 32;

// Nesting of a JSON text outside its strings, so the parser never recurses deeply.
bool nesting_within(std::string_view text, int limit) {
  // Brackets inside strings do not count: {"a":"[["} has depth 1. With a limit of 1, [[1]] fails
  // at its second bracket. Unbalanced closing brackets are left for the parser to reject.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // A backslash shields exactly the next character, so an escaped quote does not end the
      // string and an escaped backslash does not shield the quote after it.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Null when o is not an object, the key is missing or the value is not a string, so callers need
// one test. The pointer leads into o and is valid only as long as o is unchanged.
const json::Json* text_member(const json::Json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? &*it : nullptr;
}

net::ClientOptions client_options(const UpdaterConfig& config, std::chrono::seconds timeout) {
  net::ClientOptions o;
  o.trust = config.trust;
  o.timeout = timeout;
  o.user_agent = config.user_agent;
  return o;
}

std::expected<PublicKey, std::string> configured_key(const UpdaterConfig& config) {
  auto key = parse_public_key(config.public_key);
  if (!key) return std::unexpected(signature_error_text(key.error()));
  return *key;
}

// The file checked against the signature, which must name the package of the update's version.
std::expected<PackageFacts, std::string> verify_file(const UpdaterConfig& config, const StoredUpdate& update,
                                                     const std::filesystem::path& file) {
  auto key = configured_key(config);
  if (!key) return std::unexpected(key.error());
  // The expected name is built from the version and not taken from the address, so a correctly
  // signed package of another version fails as WrongFile.
  auto name = package_name(update.version);
  if (!name) return std::unexpected(std::string("version not usable in a file name"));
  auto facts = verify_package_file(file, update.signature, *key, *name);
  if (!facts) return std::unexpected(signature_error_text(facts.error()));
  return std::move(*facts);
}

}  // namespace

// Accepts two manifest forms: url and signature under this platform's entry in "platforms", or
// directly at the top level. The version is read from the top level in both.
std::expected<StoredUpdate, std::string> update_from_manifest(const json::Json& manifest) {
  auto* version = text_member(manifest, "version");
  if (!version) return std::unexpected(std::string("manifest without a version"));
  const auto& v = version->get_ref<const std::string&>();
  if (!valid_version(v)) return std::unexpected(std::string("manifest version is not a usable version"));
  const json::Json* entry = &manifest;
  // Once "platforms" is present it decides: a manifest without this platform's entry is an error,
  // even if the top level has a url.
  if (manifest.contains("platforms")) {
    const auto& platforms = manifest["platforms"];
    if (!platforms.is_object() || !platforms.contains(kPlatformKey))
      return std::unexpected(std::string("manifest has no package for this platform"));
    entry = &platforms[kPlatformKey];
  }
  auto* url = text_member(*entry, "url");
  auto* signature = text_member(*entry, "signature");
  if (!url || !signature) return std::unexpected(std::string("manifest entry without url or signature"));
  return StoredUpdate{v, manifest, url->get<std::string>(), signature->get<std::string>()};
}

std::expected<StoredUpdate, std::string> read_manifest(std::string_view body) {
  // Size and nesting are checked before parsing, so the parser only sees text of bounded length
  // and depth.
  if (body.size() > kMaxManifestBytes) return std::unexpected(std::string(kTooLargeManifest));
  if (!nesting_within(body, kMaxManifestDepth)) return std::unexpected(std::string("update manifest nested too deeply"));
  auto manifest = json::parse(body);
  if (!manifest) return std::unexpected("update manifest is not JSON: " + manifest.error().message);
  return update_from_manifest(*manifest);
}

// Tries the endpoints in order. A failure only records its text and moves on, while the first
// usable answer ends the search, even when it says there is no update. The configuration is held
// by reference and must outlive the task.
runtime::Task<std::expected<std::optional<StoredUpdate>, std::string>> check_for_update(const UpdaterConfig& config,
                                                                                       std::string current) {
  if (config.endpoints.empty()) co_return std::unexpected(std::string("no update endpoint configured"));
  net::HttpClient client(client_options(config, kManifestTimeout));
  std::string last_error = "no update endpoint answered";
  for (const auto& endpoint : config.endpoints) {
    if (!endpoint.starts_with("https://")) {
      last_error = "update manifest address is not HTTPS";
      continue;
    }
    net::Request req;
    req.url = endpoint;
    req.headers = {{"Accept", "application/json"}};
    req.max_body = kMaxManifestBytes;
    auto answer = co_await client.send(std::move(req));
    if (!answer) {
      last_error = answer.error().kind == net::Error::Kind::TooLarge ? kTooLargeManifest : answer.error().text();
      continue;
    }
    // 204 means there is no update. It must be tested before the general success range, which
    // includes it, because its empty body would fail as a manifest.
    if (answer->status == 204) co_return std::nullopt;
    if (answer->status < 200 || answer->status > 299) {
      last_error = "update manifest answered HTTP " + std::to_string(answer->status);
      continue;
    }
    auto update = read_manifest(answer->body);
    if (!update) {
      last_error = update.error();
      continue;
    }
    // Never offer a version that is not newer than the running one, in the one version order.
    if (!version_newer(update->version, current)) co_return std::nullopt;
    co_return std::move(*update);
  }
  // Reached only when every endpoint failed; the text is that of the last one tried.
  co_return std::unexpected(last_error);
}

// Both references are used after suspension points, so the configuration and the update must live
// until the task ends. The progress function gets the size of each piece, not a running sum, and
// the total only if the server gave one.
runtime::Task<std::expected<PackageFacts, std::string>> download_package(const UpdaterConfig& config,
                                                                          const StoredUpdate& update,
                                                                          std::filesystem::path file,
                                                                          ChunkProgress progress) {
  // Checked before any traffic, so an unusable key does not cost a whole download; verify_file
  // parses the key again afterwards.
  if (auto key = configured_key(config); !key) co_return std::unexpected(key.error());
  if (!update.url.starts_with("https://")) co_return std::unexpected(std::string("package address is not HTTPS"));
  net::HttpClient client(client_options(config, kDownloadTimeout));
  net::Request req;
  req.url = update.url;
  req.headers = {{"Accept", "application/octet-stream"}};
  req.max_body = config.max_package_bytes;
  auto too_large = [](const net::Error& e) {
    return e.kind == net::Error::Kind::TooLarge ? std::string(kTooLargePackage) : e.text();
  };
  auto opened = co_await client.open(std::move(req));
  if (!opened) co_return std::unexpected(too_large(opened.error()));
  auto& stream = **opened;
  if (stream.status() < 200 || stream.status() > 299)
    co_return std::unexpected("package download answered HTTP " + std::to_string(stream.status()));
  // Stays empty unless the whole header value is a number: "1000" gives 1000, while "1000x" stops
  // before the end and is ignored. Without a total, the length check after the loop is skipped.
  std::optional<std::uint64_t> total;
  if (auto length = net::find_header(stream.headers(), "content-length")) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    if (ec == std::errc() && end == length->data() + length->size()) total = n;
  }
  // Each piece goes to the file as it arrives, so no more than one is ever held; the transfer
  // itself stops at the first byte past the limit. The file goes with the writer on any failure.
  auto create = runtime::blocking([file] { return files::Writer::create(file); });
  auto made = co_await std::move(create);
  if (!made) co_return std::unexpected("package file: " + made.error().message());
  // Shared because each write task holds its own reference to the writer while it runs on another
  // thread.
  std::shared_ptr<files::Writer> writer = std::move(*made);
  std::uint64_t received = 0;
  for (;;) {
    auto chunk = co_await stream.next();
    if (!chunk) co_return std::unexpected(too_large(chunk.error()));
    // An empty optional without an error is the regular end of the stream.
    if (!*chunk) break;
    if (progress) progress((*chunk)->size(), total);
    received += (*chunk)->size();
    // Each write is awaited before the next piece is requested, which keeps the pieces in order
    // and stops a slow disk from letting them pile up in memory.
    auto write = runtime::blocking([writer, piece = std::move(**chunk)] { return writer->write(piece); });
    if (auto written = co_await std::move(write); !written)
      co_return std::unexpected("package file: " + written.error().message());
  }
  // With 1000 bytes announced and 900 received, this names the real cause before the signature
  // check would report a mismatch.
  if (total && received != *total) co_return std::unexpected(std::string("package download cut short"));
  // Hashing the package is slow, so it runs as blocking work off the coroutine. Capturing by
  // reference works because the task is awaited right here.
  auto verify = runtime::blocking([&config, &update, file] { return verify_file(config, update, file); });
  auto facts = co_await std::move(verify);
  if (!facts) co_return std::unexpected(facts.error());
  // Must come after the verification: until this call, every return drops the writer and the file
  // with it.
  writer->keep();
  co_return std::move(*facts);
}

std::expected<PackageFacts, std::string> verify_kept(const UpdaterConfig& config, const StoredUpdate& update,
                                                     const std::filesystem::path& file) {
  // Reads and hashes the whole file on the calling thread and uses no network, so call it where
  // blocking is acceptable.
  return verify_file(config, update, file);
}

}  // namespace tvl::updater
