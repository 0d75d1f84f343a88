#pragma once
// The session report of a finished drill and the site's answer to it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "drills/runner.hpp"

namespace tvl::drills {

inline constexpr std::string_view kReportSchema = "tvl-drill/1";

struct DrillSession {
  std::string schema{kReportSchema};
  std::string clientSessionId;
  std::optional<std::string> armId;
  std::string drillId;
  json::Json params;
  std::string champion;
  std::string gameMode;
  std::int64_t startedAt = 0;
  std::int64_t endedAt = 0;
  std::string tz;
  std::string appVersion;
  double speed = 1.0;
  std::vector<Sample> samples;
  std::vector<Input> inputs;
  std::vector<Cast> casts;
  json::Json result;
};

// None when the runner never started.
std::optional<DrillSession> build_session(const Runner& r, std::string client_session_id, std::int64_t ended_at,
                                          std::string tz);
// The report as a generic value: written out, its keys come in byte order.
json::Json session_json(const DrillSession& s);
json::Json sample_json(const Sample& s);

struct Stored {
  std::string sessionId;
  std::string status;
  std::optional<std::string> reason;
  std::optional<double> score;
  std::optional<std::string> url;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("sessionId", &Stored::sessionId), json::field("status", &Stored::status),
                      json::field("reason", &Stored::reason), json::field("score", &Stored::score),
                      json::field("url", &Stored::url)};
  }
};

std::expected<Stored, json::Error> stored_from_body(std::string_view body);
std::expected<Stored, json::Error> stored_from_value(const json::Json& j);
json::Json stored_json(const Stored& s);

}  // namespace tvl::drills
