#include "json/json.hpp"

#include <set>
#include <vector>

namespace tvl::json {

namespace {

struct Duplicate {
  std::string key;
};
struct TooDeep {};

template <class J>
std::expected<J, Error> parse_strict(std::string_view text) {
  // The parser takes a NUL byte for the end of the text and skips a byte-order mark; neither is
  // JSON, so both are refused before it runs.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(Error{"NUL byte in the text"});
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(Error{"byte-order mark before the value"});
  std::vector<std::set<std::string>> open;  // keys seen in each object being read
  auto check = [&](int depth, typename J::parse_event_t ev, J& parsed) {
    using E = typename J::parse_event_t;
    if ((ev == E::object_start || ev == E::array_start) && depth >= kMaxDepth) throw TooDeep{};
    if (ev == E::object_start) {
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
    return J::parse(text.begin(), text.end(), check, true, false);
  } catch (const Duplicate& d) {
    return std::unexpected(Error{"duplicate member \"" + d.key + "\""});
  } catch (const TooDeep&) {
    return std::unexpected(Error{"nested deeper than " + std::to_string(kMaxDepth) + " levels"});
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error{e.what()});
  }
}

}  // namespace

std::expected<Json, Error> parse(std::string_view text) { return parse_strict<Json>(text); }
std::expected<OrderedJson, Error> parse_ordered(std::string_view text) {
  return parse_strict<OrderedJson>(text);
}

std::string write_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string write_compact(const OrderedJson& v) {
  return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}
std::string write_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string write_pretty(const OrderedJson& v) {
  return v.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tvl::json
