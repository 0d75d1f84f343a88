#include "recordings/marks.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "json/record.hpp"

namespace tvl::recordings {

namespace fs = std::filesystem;

namespace {

using json::Json;

// The member read as a T; none when it is missing or reads as none.
template <class T>
std::optional<T> member(const Json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  auto v = json::decode<T>(*it);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// The elements of an array member that read as a T and pass `keep`.
template <class T, class Keep>
std::vector<T> elements(const Json& record, std::string_view key, Keep keep) {
  std::vector<T> out;
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (auto v = json::decode<T>(e); v && keep(*v)) out.push_back(std::move(*v));
  return out;
}

constexpr auto kAny = [](const auto&) { return true; };

void take_back_recording_marks(GameRecording& r, const Json& old) {
  if (auto platform = member<std::string>(old, "platformId")) r.platform_id = *platform;
  if (auto clock = member<Clock>(old, "clock"); clock && index_time_in_range(clock->offset_ms)) r.clock = *clock;
  r.clock_anchors = elements<Anchor>(old, "clockAnchors", [](const Anchor& a) {
    return index_time_in_range(a.wall_ms) && index_time_in_range(a.offset_ms);
  });
  r.uploaded_parts = elements<std::uint32_t>(old, "uploadedParts", kAny);
  r.footage_confirmed = member<bool>(old, "footageConfirmed").value_or(false);
  r.server_deletes = elements<std::string>(old, "serverDeletes", kAny);
}

// The clip's file in the clips folder, when the clip's id names one that is there.
std::optional<fs::path> clip_file_there(const fs::path& clips_dir, std::string_view id) {
  auto file = clip_video_path(clips_dir, id);
  std::error_code ec;
  if (!file || !fs::is_regular_file(fs::symlink_status(*file, ec))) return std::nullopt;
  return file;
}

// One clip element of the damaged index: its whole record takes the place of the clip found on
// disk (keeping the file found), or joins them when its file is there; of one that does not read
// whole, the found clip takes its upload mark and site id.
void take_back_clip(std::vector<Clip>& clips, const Json& old, const fs::path& clips_dir) {
  auto id = member<std::string>(old, "id");
  if (!id) return;
  auto found = std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.id == *id; });
  if (auto whole = json::decode<Clip>(old)) {
    auto file = found != clips.end() ? std::optional<fs::path>(found->path) : clip_file_there(clips_dir, *id);
    if (!file) return;
    whole->path = file->string();
    std::error_code ec;
    whole->size = fs::file_size(*file, ec);
    if (ec) whole->size = 0;
    if (found != clips.end()) {
      *found = std::move(*whole);
    } else {
      clips.push_back(std::move(*whole));
    }
    return;
  }
  if (found == clips.end()) return;
  found->uploaded = member<bool>(old, "uploaded").value_or(false);
  found->server_id = member<std::string>(old, "serverId");
}

}  // namespace

void take_back_marks(GameRecording& rebuilt, std::string_view damaged, const fs::path& clips_dir) {
  auto old = json::parse_readable_part(damaged);
  if (!old || !old->is_object()) return;
  take_back_recording_marks(rebuilt, *old);
  if (auto clips = old->find("clips"); clips != old->end() && clips->is_array())
    for (const auto& c : *clips)
      if (c.is_object()) take_back_clip(rebuilt.clips, c, clips_dir);
}

}  // namespace tvl::recordings
