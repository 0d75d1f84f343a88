#pragma once
// Upload claims: what the program tells the site about a file before it sends it to storage,
// and the replay claim's answer.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "json/record.hpp"

namespace tvl::api {

// A moment of the game's recording, as the clip claim lists it.
struct MomentRec {
  double t = 0;
  std::string event;
  std::string kind;
  std::vector<std::string> champions;
  static constexpr auto json_fields() {
    return std::tuple{json::field("t", &MomentRec::t), json::field("event", &MomentRec::event),
                      json::field("kind", &MomentRec::kind), json::field("champions", &MomentRec::champions)};
  }
  bool operator==(const MomentRec&) const = default;
};

// One piece of a clip's time map: seconds of the clip file to game seconds.
struct Run {
  double file_s = 0;
  double game_s = 0;
  double dur_s = 0;
  static constexpr auto json_fields() {
    return std::tuple{json::field("fileS", &Run::file_s), json::field("gameS", &Run::game_s), json::field("durS", &Run::dur_s)};
  }
  bool operator==(const Run&) const = default;
};

// What a cut clip really shows, when the cutter recorded it.
struct ShownWindow {
  double want_start_s = 0;  // the window the clip was planned for
  double want_end_s = 0;
  double media_s = 0;       // length of the clip video
  std::vector<Run> time_map;
  bool operator==(const ShownWindow&) const = default;
};

inline constexpr std::size_t kClipMomentsMax = 20;
inline constexpr std::size_t kClipMomentIdsMax = 200;
inline constexpr std::uint8_t kClipTimingVersion = 2;

// The body of the clip claim (POST /api/desktop/clips).
struct ClipUpload {
  std::string platform_id;
  std::int64_t game_id = 0;
  double start_s = 0;
  double end_s = 0;
  std::string kind;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::optional<std::string> request_id;
  std::vector<std::string> kinds;
  std::vector<MomentRec> moments;       // at most 20 are sent
  std::vector<std::string> moment_ids;  // at most 200 are sent
  std::optional<ShownWindow> shown;     // sends `timing`, `wantStartS`, `wantEndS`, `mediaS`, `timeMap`
  bool operator==(const ClipUpload&) const = default;
};

// The claim's JSON object; empty lists and absent values are left out, a time that is not finite
// is written as null.
json::OrderedJson clip_upload_json(const ClipUpload& c);

// The body of the replay claim (POST /api/desktop/replays); every member is always sent.
struct ReplayUpload {
  std::string platform_id;
  std::int64_t game_id = 0;
  std::int64_t queue_id = 0;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  static constexpr auto json_fields() {
    return std::tuple{json::field("platformId", &ReplayUpload::platform_id), json::field("gameId", &ReplayUpload::game_id),
                      json::field("queueId", &ReplayUpload::queue_id), json::field("sizeBytes", &ReplayUpload::size_bytes),
                      json::field("sha256", &ReplayUpload::sha256)};
  }
  bool operator==(const ReplayUpload&) const = default;
};

// The replay claim's answer: send the file, the site has it already, or it refuses it.
struct TicketUpload {
  std::string upload_url;
  bool operator==(const TicketUpload&) const = default;
};
struct TicketDone {
  std::string match_url;
  bool operator==(const TicketDone&) const = default;
};
struct TicketRefused {
  std::string reason;
  bool operator==(const TicketRefused&) const = default;
};
using Ticket = std::variant<TicketUpload, TicketDone, TicketRefused>;

}  // namespace tvl::api

namespace tvl::json {

template <>
struct Codec<api::Ticket> {
  static bool read(const Json& j, api::Ticket& out, std::string& err, std::string_view path);
  static OrderedJson write(const api::Ticket& v);
};

}  // namespace tvl::json
