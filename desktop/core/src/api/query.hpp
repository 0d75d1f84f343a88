#pragma once
// Builders of the query strings and paths that carry values from the pages or the game client.
// Every value put into a path or a query is either checked against its closed form or
// percent-encoded, so it can never add a member or a path segment of its own.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace tvl::api {

// The clip list query the pages send with `cloud_clips`.
struct CloudQuery {
  std::optional<std::string> match;
  std::optional<std::string> kind;
  std::optional<std::string> cursor;
  static constexpr auto json_fields() {
    return std::tuple{json::field("match", &CloudQuery::match), json::field("kind", &CloudQuery::kind),
                      json::field("cursor", &CloudQuery::cursor)};
  }
};

// The query for /api/desktop/clips: empty, or "?" and the members that pass their checks.
std::string clips_query(const CloudQuery& q);

// Percent-encoding of a path segment or query value: only unreserved characters stay.
std::string encode_component(std::string_view s);
// A path segment: `encode_component`, and a segment of dots is escaped too, so it never climbs.
std::string encode_segment(std::string_view s);

// A match id: 2 to 5 capital letters or digits, "_", then digits.
bool is_match_id(std::string_view s);

}  // namespace tvl::api
