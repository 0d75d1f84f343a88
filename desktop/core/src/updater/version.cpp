/*
 * Orders versions as lists of unsigned numbers and, separately, checks the narrow form a version
 * needs in a file name. The two rules do not imply each other: 1.2-beta has a valid form but does
 * not parse, while +1.2 parses but is refused as a name. The functions share no state.
 */
#include "updater/version.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace tvl::updater {

namespace {

constexpr std::size_t kMaxVersionLength = 64;

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  std::vector<std::uint64_t> out;
  for (;;) {
    auto dot = s.find('.');
    auto part = s.substr(0, dot);
    // from_chars takes no plus sign, so one is dropped here; a second makes the part fail.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // Refuses numbers beyond 64 bits and parts with leftover characters.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

bool is_separator(char c) { return c == '.' || c == '+' || c == '-'; }

}  // namespace

bool version_newer(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return false;
  // Numeric, so 1.10 is newer than 1.9.
  for (std::size_t i = 0; i < x->size() && i < y->size(); ++i)
    if ((*x)[i] != (*y)[i]) return (*x)[i] > (*y)[i];
  return x->size() > y->size();
}

bool valid_version(std::string_view v) {
  if (v.empty() || v.size() > kMaxVersionLength) return false;
  bool after_separator = true;  // the start counts as one: no leading separator
  for (char c : v) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum) {
      after_separator = false;
    } else if (is_separator(c)) {
      if (after_separator) return false;
      after_separator = true;
    } else {
      return false;
    }
  }
  // False after a trailing separator, as in "1.2-".
  return !after_separator;
}

}  // namespace tvl::updater
