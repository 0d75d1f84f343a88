// The recordings' outside input: the site's decoded moments of a game, as its answer's body,
// through the spans, their match with the clips already cut and the clip plans; and a segment
// file as the recovery of an interrupted recording finds it on disk.
#include <filesystem>
#include <fstream>

#include "api/records.hpp"
#include "clips/plans.hpp"
#include "json/record.hpp"
#include "recordings/footage.hpp"
#include "recordings/index.hpp"
#include "recordings/marks.hpp"
#include "recordings/site_moments.hpp"
#include "targets.hpp"

namespace tvl::fuzz {

namespace {

namespace fs = std::filesystem;
using recordings::GameRecording;

constexpr std::int64_t kGameId = 7'000'000'001;
constexpr std::int64_t kGameStartMs = 1'700'000'000'000;

// A finished game with footage for its first half hour, a live span, a clip cut from a live span
// and uploaded, and one cut for a coach's request.
GameRecording finished_game() {
  GameRecording r = recordings::new_recording(kGameId);
  r.platform_id = "BR1";
  r.clock = {kGameStartMs, true};
  for (std::int64_t i = 0; i < 90; ++i)
    r.segments.push_back({"/recordings/7000000001/seg-" + std::to_string(i + 1) + ".mp4",
                          kGameStartMs + i * recordings::kSegmentMs, kGameStartMs + (i + 1) * recordings::kSegmentMs});
  r.spans.push_back({400, 430, {recordings::MomentKind::Kill}, {12}, {}});
  recordings::Clip live;
  live.id = recordings::span_clip_id(kGameId, 100);
  live.path = "/clips/a.mp4";
  live.start_s = 100;
  live.end_s = 130;
  live.uploaded = true;
  live.server_id = "c1";
  r.clips.push_back(live);
  recordings::Clip asked = live;
  asked.id = "7000000001-req-r1";
  asked.request_id = "r1";
  asked.uploaded = false;
  asked.server_id.reset();
  r.clips.push_back(asked);
  r.awaiting_moments = true;
  r.ended_ms = kGameStartMs + 1'800'000;
  return r;
}

void cut_decoded(std::vector<api::ServerMoment> moments) {
  for (bool hold : {false, true}) {
    auto decision = recordings::decoded_spans(moments, 60, false, true, hold);
    auto* spans = std::get_if<std::vector<recordings::Span>>(&decision);
    if (!spans) continue;
    check(!spans->empty() && spans->size() <= recordings::kMaxDecodedSpans, "decoded spans out of their bounds");
    for (const auto& s : *spans) check(s.start <= s.end, "a decoded span ends before it starts");
    auto recording = finished_game();
    auto matched = recordings::match_spans_to_clips(recording, std::move(*spans));
    recording.spans = std::move(matched.spans);
    for (const auto& plan : clips::clip_plans(recording))
      check(plan.want_start_ms <= plan.want_end_ms, "a clip plan ends before it starts");
    // What is stored reads back the same.
    auto text = recordings::recording_text(recording);
    if (!text) continue;
    auto again = recordings::parse_recording(*text);
    check(again && *again == recording, "a recording written back does not read the same");
  }
}

void fuzz_moments(std::string_view input) {
  if (auto state = json::decode_text<api::MomentsState>(input)) {
    auto again = json::decode_text<api::MomentsState>(json::write_compact(json::encode(*state)));
    check(again && *again == *state, "a moments answer written back does not read the same");
    if (state->state == "ready") cut_decoded(std::move(state->moments));
  }
  if (auto value = json::parse(input); value && value->is_array())
    if (auto moments = recordings::parse_server_moment(*value)) cut_decoded(std::move(*moments));
}

void fuzz_mp4(std::string_view input) {
  const auto game = scratch_folder() / "recordings" / std::to_string(kGameId);
  std::error_code ec;
  fs::remove_all(game, ec);
  fs::create_directories(game, ec);
  const auto file = game / "seg-1.mp4";
  std::ofstream(file, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
  const bool complete = recordings::mp4_complete(file);
  auto recovered = recordings::recover_folder(game, recordings::kSegmentMs, kGameStartMs);
  // A complete file is the recording's one segment; one left open is closed and kept when it
  // holds a whole fragment with its labels; any other is deleted and nothing is left.
  check((!complete || recovered) && recovered.has_value() == fs::exists(file) &&
            (!recovered || recovered->segments.size() == 1),
        "the recovery and the box walk disagree about a segment file");
}

// A damaged index: what the rebuilt index takes back of its marks is written and read back the same.
void fuzz_damaged_index(std::string_view input) {
  const auto game = scratch_folder() / "recordings" / std::to_string(kGameId);
  auto rebuilt = recordings::new_recording(kGameId);
  recordings::take_back_marks(rebuilt, input, recordings::clips_folder_of(game));
  auto text = recordings::recording_text(rebuilt);
  check(text.has_value(), "a rebuilt index cannot be written");
  auto again = recordings::parse_recording(*text);
  check(again && *again == rebuilt, "a rebuilt index written back does not read the same");
}

}  // namespace

std::vector<Target> recordings_targets() {
  return {{"moments", fuzz_moments,
           {"{", "}", "[", "]", "\"", ":", ",", "\"state\":\"ready\"", "\"moments\":", "\"id\":", "\"kind\":",
            "\"startS\":", "\"endS\":", "\"kill\"", "\"death\"", "\"objective\"", "1e308", "-0.0", "14400",
            "0.1", "1e15", "null"}},
          {"mp4", fuzz_mp4,
           {std::string("\0\0\0\x08", 4), std::string("\0\0\0\x01", 4), std::string("\0\0\0\0", 4),
            std::string("\xff\xff\xff\xff", 4), std::string("\0\0\0\0\0\0\0\x10", 8), "ftyp", "moov", "mdat", "free",
            "moof", "isom"}},
          {"damaged_index", fuzz_damaged_index,
           {"{", "}", "[", "]", "\"", ":", ",", "\"platformId\":", "\"clock\":", "\"offset_ms\":", "\"synced\":",
            "\"clockAnchors\":", "\"wallMs\":", "\"offsetMs\":", "\"uploadedParts\":", "\"footageConfirmed\":",
            "\"serverDeletes\":", "\"clips\":", "\"id\":", "\"uploaded\":", "\"serverId\":", "true", "1e308",
            "253402300800000", "-1", "4294967296", "null"}}};
}

}  // namespace tvl::fuzz
