#pragma once
// The site's answer records. Members are matched by exact name, unknown members are skipped, a
// member given twice fails; a body that does not decode is the site call's `Unexpected`.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace tvl::api {

// The member's account as the site knows it (GET /api/desktop/me).
struct Me {
  std::string riot_id;
  std::optional<std::string> platform;
  static constexpr auto json_fields() {
    return std::tuple{json::field("riotId", &Me::riot_id), json::field("platform", &Me::platform)};
  }
  bool operator==(const Me&) const = default;
};

// The site-side match refresh; also handed to the pages as it is.
struct RefreshState {
  std::string state;
  std::optional<std::uint64_t> retry_after_s;
  std::optional<std::string> finished_at;
  static constexpr auto json_fields() {
    return std::tuple{json::field("state", &RefreshState::state),
                      json::field_skip_empty("retryAfterS", &RefreshState::retry_after_s),
                      json::field_skip_empty("finishedAt", &RefreshState::finished_at)};
  }
  bool operator==(const RefreshState&) const = default;
};

// Compact JSON of the state for the pages; absent members are left out.
std::string refresh_state_json(const RefreshState& s);

// One moment the site decoded from a match.
struct ServerMoment {
  std::string id;
  std::string kind;
  double start_s = 0;
  double end_s = 0;
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &ServerMoment::id), json::field("kind", &ServerMoment::kind),
                      json::field("startS", &ServerMoment::start_s), json::field("endS", &ServerMoment::end_s)};
  }
  bool operator==(const ServerMoment&) const = default;
};

// The site's decoded moments of one match; the list is final in the state "ready".
struct MomentsState {
  std::string state;
  std::vector<ServerMoment> moments;
  static constexpr auto json_fields() {
    return std::tuple{json::field_or_default("state", &MomentsState::state),
                      json::field_or_default("moments", &MomentsState::moments)};
  }
  bool operator==(const MomentsState&) const = default;
};

// The answer to a clip upload claim.
struct ClipSlot {
  std::string clip_id;
  std::string upload_url;
  static constexpr auto json_fields() {
    return std::tuple{json::field("clipId", &ClipSlot::clip_id), json::field_or_default("uploadUrl", &ClipSlot::upload_url)};
  }
  bool operator==(const ClipSlot&) const = default;
};

// The answer to a finished replay upload.
struct MatchLink {
  std::string match_url;
  static constexpr auto json_fields() { return std::tuple{json::field("matchUrl", &MatchLink::match_url)}; }
  bool operator==(const MatchLink&) const = default;
};

// The site's verdict on a game-ended report, tagged by `state`.
enum class GameEnded { Stored, Pending, Refused };

// One open clip request of the coach.
struct ClipRequest {
  std::string id;
  std::string platform_id;
  std::int64_t game_id = 0;
  double start_s = 0;
  double end_s = 0;
  std::string reason;
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &ClipRequest::id), json::field("platformId", &ClipRequest::platform_id),
                      json::field("gameId", &ClipRequest::game_id), json::field("startS", &ClipRequest::start_s),
                      json::field("endS", &ClipRequest::end_s), json::field_or_default("reason", &ClipRequest::reason)};
  }
  bool operator==(const ClipRequest&) const = default;
};

struct ClipRequests {
  std::vector<ClipRequest> requests;
  static constexpr auto json_fields() { return std::tuple{json::field("requests", &ClipRequests::requests)}; }
  bool operator==(const ClipRequests&) const = default;
};

struct PartState {
  std::uint32_t index = 0;
  bool uploaded = false;
  static constexpr auto json_fields() {
    return std::tuple{json::field("index", &PartState::index), json::field("uploaded", &PartState::uploaded)};
  }
  bool operator==(const PartState&) const = default;
};

// The site's view of a recording upload; an empty object is a valid answer.
struct RecordingState {
  std::string recording_id;
  std::optional<std::uint64_t> retry_after_s;
  std::vector<PartState> parts;
  bool confirmed = false;
  static constexpr auto json_fields() {
    return std::tuple{json::field_or_default("recordingId", &RecordingState::recording_id),
                      json::field("retryAfterS", &RecordingState::retry_after_s),
                      json::field_or_default("parts", &RecordingState::parts),
                      json::field_or_default("confirmed", &RecordingState::confirmed)};
  }
  bool operator==(const RecordingState&) const = default;
};

}  // namespace tvl::api

namespace tvl::json {

// Read by its tag wherever it stands; no other member is looked at.
template <>
struct Codec<api::GameEnded> {
  static bool read(const Json& j, api::GameEnded& out, std::string& err, std::string_view path);
  static OrderedJson write(api::GameEnded v);
};

}  // namespace tvl::json
