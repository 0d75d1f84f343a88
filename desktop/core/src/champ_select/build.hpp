#pragma once
// The site's build for one champion, role and rank set, and its team-composition reading: read
// strictly (an object by exact member names, or an array of the member values in order; a member
// given twice or of the wrong type rejects the whole record) and written back for the pages.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tvl::champ_select {

struct Runes {
  std::string name;
  std::int64_t primaryStyleId = 0;
  std::int64_t subStyleId = 0;
  std::vector<std::int64_t> selectedPerkIds;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &Runes::name), json::field("primaryStyleId", &Runes::primaryStyleId),
                      json::field("subStyleId", &Runes::subStyleId),
                      json::field("selectedPerkIds", &Runes::selectedPerkIds)};
  }
  bool operator==(const Runes&) const = default;
};

struct BlockItem {
  std::int64_t id = 0;
  std::int64_t count = 0;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &BlockItem::id), json::field("count", &BlockItem::count)};
  }
  bool operator==(const BlockItem&) const = default;
};

struct Block {
  std::string kind;
  std::optional<std::int64_t> of;  // written only when present
  std::string title;
  std::vector<BlockItem> items;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field_or_default("kind", &Block::kind), json::field_skip_empty("of", &Block::of),
                      json::field("title", &Block::title), json::field("items", &Block::items)};
  }
  bool operator==(const Block&) const = default;
};

struct Build {
  std::string champion;
  std::string name;
  std::string role;
  std::string patch;
  std::string dd;
  std::string rank;
  std::string title;
  std::optional<Runes> runes;
  std::optional<std::vector<std::int64_t>> spells;  // exactly two when present
  std::vector<Block> blocks;
  std::optional<json::Json> skills;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("champion", &Build::champion), json::field("name", &Build::name),
                      json::field("role", &Build::role),         json::field("patch", &Build::patch),
                      json::field_or_default("dd", &Build::dd),  json::field("rank", &Build::rank),
                      json::field("title", &Build::title),       json::field("runes", &Build::runes),
                      json::field("spells", &Build::spells),     json::field("blocks", &Build::blocks),
                      json::field("skills", &Build::skills)};
  }
  bool operator==(const Build&) const = default;
};

struct Read {
  std::string side;  // "mine": the member's team; anything else: the enemy team
  std::string text;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("side", &Read::side), json::field("text", &Read::text)};
  }
  bool operator==(const Read&) const = default;
};

// The strict readers over an already parsed value.
std::expected<Build, json::Error> read_build(const json::Json& value);
std::expected<Read, json::Error> read_read(const json::Json& value);
// The reading of a comp answer: the "reads" array when every entry is a `Read`, else empty.
std::vector<Read> reads_of(const json::Json& answer);

// The pages' form: keys in member order, "of" left out when absent, "skills" null when none.
json::OrderedJson build_json(const Build& build);

}  // namespace tvl::champ_select
