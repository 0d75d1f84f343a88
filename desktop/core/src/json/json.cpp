/*
 * Reads and writes JSON text on top of nlohmann::json, with two ways of reading. The strict one
 * lets the library build the value while a callback watches for repeated keys and depth, and it
 * yields a whole value or an error. The salvaging one receives the parser's events itself and
 * builds the value step by step, so that what came before a fault survives. Both count depth
 * alike, and the writers are thin calls to `dump`.
 */
#include "json/json.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace tvl::json {

namespace {

// Thrown out of the parser callback, as returning false there would only discard the value and let
// parsing go on.
struct Duplicate {
  std::string key;
};
struct TooDeep {};

// Shared by both key orders. The exceptions end here: each becomes an `Error`.
template <class J>
std::expected<J, Error> parse_strict(std::string_view text) {
  // The parser takes a NUL byte for the end of the text and skips a byte-order mark; neither is
  // JSON, so both are refused before it runs.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(Error{"NUL byte in the text"});
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(Error{"byte-order mark before the value"});
  std::vector<std::set<std::string>> open;  // keys seen in each object being read
  auto check = [&](int depth, typename J::parse_event_t ev, J& parsed) {
    using E = typename J::parse_event_t;
    // `depth` counts the containers already open, 0 for the outermost. With a limit of 256 the
    // 256th level opens at depth 255 and the next one throws.
    if ((ev == E::object_start || ev == E::array_start) && depth >= kMaxDepth) throw TooDeep{};
    if (ev == E::object_start) {
      // One set for each open object, so {"a":{"a":1}} passes while {"a":1,"a":2} fails. Arrays
      // need none, since a key belongs to the innermost object.
      open.emplace_back();
    } else if (ev == E::object_end) {
      open.pop_back();
    } else if (ev == E::key) {
      auto key = parsed.template get<std::string>();
      if (!open.back().insert(key).second) throw Duplicate{std::move(key)};
    }
    return true;
  };
  try {
    // The last two arguments turn the library's exceptions on and leave comments a syntax error.
    return J::parse(text.begin(), text.end(), check, true, false);
  } catch (const Duplicate& d) {
    return std::unexpected(Error{"duplicate member \"" + d.key + "\""});
  } catch (const TooDeep&) {
    return std::unexpected(Error{"nested deeper than " + std::to_string(kMaxDepth) + " levels"});
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error{e.what()});
  }
}

// Builds the value from the parser's events and stops at the first fault, keeping what was built.
class ReadablePart {
 public:
  using Str = Json::string_t;

  std::optional<Json> value() && { return std::move(root_); }

  bool null() { return put(Json(nullptr), false); }
  bool boolean(bool v) { return put(Json(v), false); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v), true); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v), true); }
  bool number_float(Json::number_float_t v, const Str&) { return put(Json(v), true); }
  bool string(Str& v) { return put(Json(std::move(v)), false); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Str& k) {
    // Returning false stops the parser, so the first value of a repeated key is the one kept.
    if (open_.back()->contains(k)) return false;
    // Reaching the next key proves the number before it was complete.
    number_in_.reset();
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    drop_last_number();
    return false;
  }

 private:
  // Adds a value where the parser stands; answers where it went.
  Json* add(Json v) {
    number_in_.reset();
    if (open_.empty()) {
      root_ = std::move(v);
      return &*root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    return &(parent[key_] = std::move(v));
  }
  // `add` clears `number_in_`, so the mark is set after it. The parent is noted rather than the
  // number, as dropping erases from the container.
  bool put(Json v, bool number) {
    Json* parent = open_.empty() ? nullptr : open_.back();
    add(std::move(v));
    if (number) number_in_ = parent;
    return true;
  }
  bool open(Json v) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) return false;
    open_.push_back(add(std::move(v)));
    return true;
  }
  bool close() {
    open_.pop_back();
    // The closing bracket ends a number too, so the 2 in [[1,2] is kept when the text breaks off
    // there.
    number_in_.reset();
    return true;
  }
  // For [1,23 the 23 is already stored when the end is met, and erasing it leaves [1]. In an
  // object `key_` still names that number, because a new key clears the mark.
  void drop_last_number() {
    if (!number_in_) return;
    Json* parent = *number_in_;
    if (!parent)
      root_.reset();
    else if (parent->is_array())
      parent->erase(parent->size() - 1);
    else
      parent->erase(key_);
  }

  std::optional<Json> root_;
  // Pointers into `root_`, outermost first. They stay valid because only the innermost container
  // grows, and its earlier children are closed by then.
  std::vector<Json*> open_;
  Str key_;
  // Set when the last value read is a number: the container it went into (none: the root).
  std::optional<Json*> number_in_;
};

}  // namespace

std::optional<Json> parse_readable_part(std::string_view text) {
  ReadablePart part;
  // `npos` is the largest value, so without a NUL byte this is the whole length.
  const auto end = std::min(text.find('\0'), text.size());
  (void)Json::sax_parse(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), &part);
  return std::move(part).value();
}

std::expected<Json, Error> parse(std::string_view text) { return parse_strict<Json>(text); }
std::expected<OrderedJson, Error> parse_ordered(std::string_view text) {
  return parse_strict<OrderedJson>(text);
}

// The -1 means no line breaks or indentation, and false keeps non-ASCII text as UTF-8 instead of
// escaping it.
std::string write_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string write_compact(const OrderedJson& v) {
  return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}
std::string write_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string write_pretty(const OrderedJson& v) {
  return v.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tvl::json
