#pragma once
// The moment records a recording index keeps: the closed set of span and clip kinds, the site's
// decoded moments attached to spans and clips, and the moments seen in the live game.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/record.hpp"

namespace tvl::recordings {

// The kinds a span or clip may carry; any other word makes a stored index unreadable.
enum class MomentKind { Kill, Death, Assist, Objective };

constexpr auto json_enum_names(MomentKind) {
  return std::array{std::pair{MomentKind::Kill, std::string_view{"kill"}},
                    std::pair{MomentKind::Death, std::string_view{"death"}},
                    std::pair{MomentKind::Assist, std::string_view{"assist"}},
                    std::pair{MomentKind::Objective, std::string_view{"objective"}}};
}

inline std::string_view moment_kind_word(MomentKind kind) {
  for (const auto& [value, word] : json_enum_names(kind))
    if (value == kind) return word;
  return {};
}

// One decoded moment of the site. Its kind is free text ("request", "gank", ...). Two tags are
// the same tag when every member is equal; a missing time equals only a missing time.
struct MomentTag {
  std::string id;
  std::string kind;
  std::optional<double> start_s;  // game seconds
  std::optional<double> end_s;

  bool operator==(const MomentTag&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &MomentTag::id), json::field("kind", &MomentTag::kind),
                      json::field_skip_empty("startS", &MomentTag::start_s),
                      json::field_skip_empty("endS", &MomentTag::end_s)};
  }
};

// One moment seen in the Live Client data during the game.
struct MomentRec {
  double t = 0;  // game seconds
  std::string event;
  std::string kind;
  std::vector<std::string> champions;

  bool operator==(const MomentRec&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("t", &MomentRec::t), json::field("event", &MomentRec::event),
                      json::field("kind", &MomentRec::kind), json::field("champions", &MomentRec::champions)};
  }
};

}  // namespace tvl::recordings
