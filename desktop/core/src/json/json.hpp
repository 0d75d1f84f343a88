#pragma once
// The one strict JSON reader for stored files and every answer from outside: a member given
// twice fails, text after the value fails, nesting past kMaxDepth fails, integers and floats are
// told apart, invalid UTF-8 fails. Records map members by exact name (see record.hpp).
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::json {

using Json = nlohmann::json;                // sorted keys
using OrderedJson = nlohmann::ordered_json; // keys in insertion order

struct Error {
  std::string message;  // where and what, e.g. "at clipKeepDays: expected unsigned integer"
};

// Arrays and objects nested deeper than this fail to parse.
inline constexpr int kMaxDepth = 256;

// Parses one JSON value (white space around it allowed; no byte-order mark, no NUL byte).
std::expected<Json, Error> parse(std::string_view text);
std::expected<OrderedJson, Error> parse_ordered(std::string_view text);
// For salvaging a damaged file: the value as far as the text reads as strict JSON. At the first
// fault (a cut, a duplicate member, nesting past kMaxDepth, a NUL byte) the open arrays and objects
// are closed and a number just before it is dropped, since it may be cut short. None when no
// value begins.
std::optional<Json> parse_readable_part(std::string_view text);

// Writers. Invalid UTF-8 in strings is replaced, never thrown.
std::string write_compact(const Json& v);
std::string write_compact(const OrderedJson& v);
// Indented by two spaces, no line break at the end.
std::string write_pretty(const Json& v);
std::string write_pretty(const OrderedJson& v);

}  // namespace tvl::json
