/*
 * Puts request paths together from fixed text and encoded values. A value that stands between
 * slashes goes through `encode_segment`, one in a query through `encode_component`; the clip
 * list's query is the exception and is appended as it comes.
 */
#include "api/endpoints.hpp"

#include "api/query.hpp"

namespace tvl::api::endpoints {
namespace {

// Each value is encoded before the raw comma is added, so a comma inside a value cannot pass for a
// separator: "a" and "b,c" give "a,b%2Cc".
std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ',';
    out += encode_component(v);
  }
  return out;
}

}  // namespace

std::string moments(std::string_view match_id) { return "/api/desktop/moments?match=" + encode_component(match_id); }

std::string clip(std::string_view clip_id) { return "/api/desktop/clips/" + encode_segment(clip_id); }

// `query` must already be encoded and bring its own "?", or be empty, which is the form
// `clips_query` returns.
std::string clips_list(std::string_view query) { return std::string(kClips) + std::string(query); }

std::string recording_part_url(std::string_view recording_id, std::uint32_t part) {
  return "/api/desktop/recordings/" + encode_segment(recording_id) + "/parts/" + std::to_string(part) + "/url";
}

std::string recording_part_complete(std::string_view recording_id, std::uint32_t part) {
  return "/api/desktop/recordings/" + encode_segment(recording_id) + "/parts/" + std::to_string(part) + "/complete";
}

// `kind` picks the path; the member name `key` is encoded just like its value.
std::string champ_select(std::string_view kind, std::string_view key, std::string_view value, std::string_view role,
                         std::string_view rank) {
  return "/api/desktop/champ-select/" + encode_segment(kind) + "?" + encode_component(key) + "=" +
         encode_component(value) + "&role=" + encode_component(role) + "&rank=" + encode_component(rank);
}

std::string champ_select_comp(const std::vector<std::string>& mine, const std::vector<std::string>& theirs) {
  return "/api/desktop/champ-select/comp?mine=" + joined(mine) + "&theirs=" + joined(theirs);
}

std::string grades(std::string_view match_id) { return "/api/desktop/grades?match=" + encode_component(match_id); }

std::string coach_chips(std::string_view match_id) { return "/api/coach/chips?match=" + encode_component(match_id); }

std::string coach_threads(std::string_view match_id) { return "/api/coach/threads?match=" + encode_component(match_id); }

std::string coach_thread(std::string_view thread_id) { return "/api/coach/threads/" + encode_segment(thread_id); }

}  // namespace tvl::api::endpoints
