#pragma once
// One attempt at sending a finished recording to the site in parts: register the manifest, then
// for each part the site lacks ask a storage URL, PUT the file paced at 3 MB/s with its SHA-256
// in a checksum header, and complete it; each completed part and the site's confirmation are
// marked in `segments.json`, and the footage goes once nothing else needs it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "api/error.hpp"
#include "recordings/manifest.hpp"
#include "runtime/runtime.hpp"

namespace tvl::api {
class Api;
}

namespace tvl::recordings {

inline constexpr std::uint64_t kMaxPartBytes = 67'108'864;  // 64 MiB; larger parts are never sent
inline constexpr std::uint64_t kDefaultRetryS = 60;

namespace upload {
struct Confirmed {
  bool operator==(const Confirmed&) const = default;
};
struct Paused {
  std::uint32_t parts_sent = 0;
  bool operator==(const Paused&) const = default;
};
struct NotConfirmed {
  std::uint32_t parts_sent = 0;
  bool operator==(const NotConfirmed&) const = default;
};
struct RetryLater {
  std::uint64_t seconds = 0;
  bool operator==(const RetryLater&) const = default;
};
struct NothingToSend {
  bool operator==(const NothingToSend&) const = default;
};
}  // namespace upload

using UploadOutcome =
    std::variant<upload::Confirmed, upload::Paused, upload::NotConfirmed, upload::RetryLater, upload::NothingToSend>;

// Hexadecimal digits and '-' only: the site's recording id goes into request paths.
bool recording_id_ok(std::string_view id);

// `stop` is asked before each part the site does not hold; true pauses the upload there.
runtime::Task<std::expected<UploadOutcome, api::ApiError>> upload_recording(api::Api& api, std::filesystem::path dir,
                                                                            std::string platform_id,
                                                                            std::string app_version,
                                                                            std::function<bool()> stop,
                                                                            PartHasher hasher);

}  // namespace tvl::recordings
