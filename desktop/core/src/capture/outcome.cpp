/*
 * Follows the capture of one game from its start to its report, first in memory and then on disk.
 * In an OutcomeTracker, new_outcome opens an outcome, the note functions and add_capture_seconds
 * fill it, and outcome_stage closes it. In an Outbox, record_outcome files closed outcomes as
 * pending and also keeps the "ended" ones apart, from which finish_outcome builds the "finished"
 * one. edit_outcomes is the locked way to change the outbox file; the tracker functions take no
 * lock, so their caller has to keep them from overlapping.
 */
#include "capture/outcome.hpp"

#include <algorithm>
#include <cmath>

#include "files/atomic.hpp"
#include "text/decimal.hpp"
#include "text/redact.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace tvl::json {

// The pair is [width, height], as write gives it. Width is read first, so `out` may be half filled
// when this returns false.
bool Codec<media::Size>::read(const Json& j, media::Size& out, std::string& err, std::string_view path) {
  if (!j.is_array() || j.size() != 2) return detail::fail(err, path, "expected a pair");
  return Codec<std::uint32_t>::read(j[0], out.width, err, path) && Codec<std::uint32_t>::read(j[1], out.height, err, path);
}

OrderedJson Codec<media::Size>::write(const media::Size& v) { return OrderedJson::array({v.width, v.height}); }

}  // namespace tvl::json

namespace tvl::capture {

namespace {

constexpr std::size_t kMaxReportChars = 200;

// Continuation bytes have the form 10xxxxxx: in 0xC3 0xA9 (é) only the second byte is one.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first `n` characters (not bytes) of valid UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t end = 0, count = 0;
  while (end < s.size() && count < n) {
    // Takes a lead byte and then its continuation bytes, so the cut falls between characters: "éa"
    // with n = 1 ends at byte 2.
    ++end;
    while (end < s.size() && continuation(static_cast<unsigned char>(s[end]))) ++end;
    ++count;
  }
  return std::string(s.substr(0, end));
}

// Entries are appended at the back, so the ones dropped from the front are those recorded
// earliest.
void keep_newest(std::vector<OutcomeEntry>& list) {
  if (list.size() > kMaxOutboxEntries) list.erase(list.begin(), list.end() - kMaxOutboxEntries);
}

// The first number of a trimmed line "<key><number>" that reads and is at most `max`.
std::optional<std::uint32_t> first_number(std::string_view text, std::string_view key, std::uint32_t max) {
  // A line with the key whose number does not read or is too large is passed over, and the search
  // goes on: with a limit of 255, "WindowMode=300" followed by "WindowMode=2" gives 2. The last
  // line needs no newline, since substr with npos takes the rest.
  for (;;) {
    auto at = text.find('\n');
    auto line = text.substr(0, at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_unicode(line);
    if (line.starts_with(key))
      if (auto n = text::unsigned_decimal32(text::trim_unicode(line.substr(key.size()))); n && *n <= max) return n;
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + 1);
  }
}

double round_tenth(double v) { return std::round(v * 10) / 10; }

void add_stats(RecorderStats& into, const RecorderStats& s) {
  into.frames_arrived += s.frames_arrived;
  into.frames_taken += s.frames_taken;
  into.slots += s.slots;
  into.frames_failed += s.frames_failed;
  into.segments_closed += s.segments_closed;
  into.holes += s.holes;
  into.holes_ms += s.holes_ms;
  // Not a sum: the latest known size wins, and a run without one leaves the earlier size in place.
  if (s.capture_size) into.capture_size = s.capture_size;
}

}  // namespace

std::mutex& outcome_file_lock() {
  static std::mutex lock;
  return lock;
}

// A file that cannot be read or decoded gives an empty outbox, which the caller cannot tell from
// one without entries.
Outbox load_outcomes(const fs::path& file) {
  auto bytes = files::read_state(file);
  if (!bytes) return {};
  auto r = json::decode_text<Outbox>(*bytes);
  if (!r) return {};
  return std::move(*r);
}

std::string outcomes_text(const Outbox& outbox) { return json::write_compact(json::encode(outbox)); }

std::expected<void, files::StoreError> save_outcomes(const Outbox& outbox, const fs::path& file) {
  auto saved = files::save(file, [&] { return outcomes_text(outbox); });
  if (!saved) return std::unexpected(files::StoreError{files::StoreError::Kind::Io, saved.error()});
  return {};
}

// The lock spans load, edit and save, so concurrent edits in this process do not overwrite each
// other. It is not recursive: `edit` must not call edit_outcomes or take outcome_file_lock.
// load_outcomes and save_outcomes do not lock by themselves.
std::expected<void, files::StoreError> edit_outcomes(const fs::path& file, const std::function<void(Outbox&)>& edit) {
  std::lock_guard lock(outcome_file_lock());
  auto outbox = load_outcomes(file);
  edit(outbox);
  return save_outcomes(outbox, file);
}

// Keeps one ended entry per game and one pending entry per game and stage; a repeat replaces the
// old entry and moves to the back. Game 7 recorded as "ended" and then "finished" has two pending
// entries and one in `ended`. That separate copy lets finish_outcome work after the pending one
// has been forgotten.
void record_outcome(Outbox& outbox, std::int64_t game_id, std::int64_t at_ms, const CaptureOutcome& outcome) {
  if (outcome.stage == "ended") {
    std::erase_if(outbox.ended, [&](const OutcomeEntry& e) { return e.game_id == game_id; });
    outbox.ended.push_back({game_id, at_ms, outcome});
    keep_newest(outbox.ended);
  }
  std::erase_if(outbox.pending,
                [&](const OutcomeEntry& e) { return e.game_id == game_id && e.outcome.stage == outcome.stage; });
  outbox.pending.push_back({game_id, at_ms, outcome});
  keep_newest(outbox.pending);
}

// Matches on game and stage only; the time and the rest of the outcome are not compared.
void forget_outcome(std::vector<OutcomeEntry>& list, const OutcomeEntry& entry) {
  std::erase_if(list, [&](const OutcomeEntry& e) {
    return e.game_id == entry.game_id && e.outcome.stage == entry.outcome.stage;
  });
}

std::optional<CaptureOutcome> finish_outcome(const Outbox& outbox, std::int64_t game_id, std::uint32_t clips_cut,
                                             std::uint32_t clips_sent, std::optional<std::string> no_clip_why,
                                             std::optional<std::string> upload_error) {
  auto it = std::find_if(outbox.ended.begin(), outbox.ended.end(),
                         [&](const OutcomeEntry& e) { return e.game_id == game_id; });
  if (it == outbox.ended.end()) return std::nullopt;
  CaptureOutcome o = it->outcome;
  o.stage = "finished";
  o.clips_cut = clips_cut;
  o.clips_sent = clips_sent;
  // Without a new reason the one from the ended outcome stays, whereas upload_error is overwritten
  // even by an empty value.
  if (no_clip_why) o.no_clip_why = std::move(no_clip_why);
  o.upload_error = std::move(upload_error);
  return o;
}

// Drops expired entries from `list` itself, then returns copies of the first kReportBatch left.
// Those stay in the list until forget_outcome removes them.
std::vector<OutcomeEntry> prune_old_outcomes(std::vector<OutcomeEntry>& list, std::int64_t now_ms) {
  std::erase_if(list, [&](const OutcomeEntry& e) {
    // The difference of two 64-bit times can overflow 64 bits, hence the wider type. An entry
    // exactly kOutcomeMaxAgeMs old stays, as does one dated in the future.
    return static_cast<__int128>(now_ms) - e.at_ms > kOutcomeMaxAgeMs;
  });
  return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), kReportBatch))};
}

std::optional<ClosedOutcome> outcome_stage(OutcomeTracker& tracker, std::string_view reason) {
  if (!tracker.open) return std::nullopt;
  CaptureOutcome o = std::move(*tracker.open);
  // Moving the value out leaves the optional engaged; without the reset the tracker would still
  // count as open and could be closed twice.
  tracker.open.reset();
  o.stage = "ended";
  o.end_reason = std::string(reason);
  return ClosedOutcome{tracker.game_id, std::move(o)};
}

std::optional<ClosedOutcome> new_outcome(OutcomeTracker& tracker, const OutcomeStart& start) {
  // Starting the same game again changes nothing, so what was gathered so far survives.
  if (tracker.open && tracker.game_id == start.game_id) return std::nullopt;
  std::optional<ClosedOutcome> closed;
  // Has to run before game_id is replaced, because outcome_stage labels the closed outcome with
  // the tracker's current id.
  if (tracker.open) closed = outcome_stage(tracker, tracker.open->armed ? "another game" : "not armed");
  tracker.game_id = start.game_id;
  CaptureOutcome o;
  o.kind = "recording";
  o.app_version = start.app_version;
  o.os = start.os;
  o.pc = start.pc;
  o.quality = start.quality;
  o.profile = start.profile;
  o.queue_id = start.queue_id;
  o.enabled = start.enabled;
  if (start.game_cfg) {
    o.window_mode = cfg_window_mode(*start.game_cfg);
    auto w = cfg_number(*start.game_cfg, "Width=");
    auto h = cfg_number(*start.game_cfg, "Height=");
    if (w && h) o.game_size = Size{*w, *h};
  }
  tracker.open = std::move(o);
  // Without clearing both, note_stats would add the previous game's counters to this one.
  tracker.base = {};
  tracker.last = {};
  return closed;
}

void note_state(OutcomeTracker& tracker, std::string_view state, const ReportMask& mask) {
  // Whatever follows "capturing" is dropped, so a changing detail does not add a new state each
  // time.
  const std::string text = state.starts_with("capturing")
                               ? std::string("capturing")
                               : first_chars(clean_report_text(state, mask.profile, mask.user), kMaxStateChars);
  if (!tracker.open) return;
  auto& states = tracker.open->states;
  // Only neighbouring repeats are merged: A, A, B, A is kept as A, B, A. Once kMaxStates are
  // stored, later states are dropped.
  if (!states.empty() && states.back() == text) return;
  if (states.size() >= kMaxStates) return;
  states.push_back(text);
}

void note_start(OutcomeTracker& tracker, const std::expected<std::string, std::string>& result) {
  if (!tracker.open) return;
  auto& o = *tracker.open;
  ++o.capture_tries;
  if (result) {
    o.capture_started = true;
    o.capture_path = *result;
  } else {
    // The first error is kept for good and the latest one separately; a later success clears
    // neither.
    if (!o.start_error) o.start_error = result.error();
    o.last_start_error = result.error();
  }
}

// `stats` holds the running totals of the current run, not increments, so each call recomputes
// base + stats. With 100 frames in base, calls with 10 and then 25 give 110 and then 125.
void note_stats(OutcomeTracker& tracker, const RecorderStats& stats, const std::optional<std::string>& encoder,
                const std::optional<std::string>& error) {
  tracker.last = stats;
  if (!tracker.open) return;
  auto& o = *tracker.open;
  RecorderStats sum = tracker.base;
  add_stats(sum, stats);
  o.frames_arrived = sum.frames_arrived;
  o.frames_taken = sum.frames_taken;
  o.slots = sum.slots;
  o.frames_failed = sum.frames_failed;
  o.segments_closed = sum.segments_closed;
  o.holes = sum.holes;
  o.hole_ms = sum.holes_ms;
  if (stats.capture_size) o.capture_size = stats.capture_size;
  if (encoder && !encoder->empty()) o.encoder_in_use = *encoder;
  if (error) o.recorder_error = *error;
}

// Belongs between two runs, before the new run's first note_stats: base 100 and last 25 become
// 125, and a new run reporting 5 then shows 130. Clearing `last` keeps a second call from counting
// the run twice.
void fold_last_run(OutcomeTracker& tracker) {
  add_stats(tracker.base, tracker.last);
  tracker.last = {};
}

void add_capture_seconds(OutcomeTracker& tracker, double seconds) {
  if (!tracker.open) return;
  auto& o = *tracker.open;
  // A negative or NaN duration counts as zero, as std::max returns its first argument unless the
  // second is greater. The total is rounded at each addition: 12.3 + 0.26 is stored as 12.6.
  o.capture_s = round_tenth(o.capture_s.value_or(0) + std::max(0.0, seconds));
}

std::optional<std::uint32_t> cfg_number(std::string_view text, std::string_view key) {
  return first_number(text, key, UINT32_MAX);
}

std::optional<std::uint8_t> cfg_window_mode(std::string_view text) {
  auto n = first_number(text, "WindowMode=", UINT8_MAX);
  if (!n) return std::nullopt;
  // The limit of UINT8_MAX passed above is what makes this narrowing lossless.
  return static_cast<std::uint8_t>(*n);
}

std::expected<json::Json, std::string> capture_report_json(const CaptureOutcome& outcome) {
  // The plain JSON value keeps its members in ascending key order; a non-finite float was
  // written as null.
  auto body = json::parse(json::write_compact(json::encode(outcome)));
  if (!body) return std::unexpected(body.error().message);
  return std::move(*body);
}

// Invalid bytes are replaced first, because the two-byte control test and first_chars both rely on
// valid UTF-8.
std::string clean_report_text(std::string_view text, const std::optional<std::string>& profile,
                              const std::optional<std::string>& user) {
  const auto valid = text::replace_invalid_utf8(text);
  std::string spaced;
  spaced.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 || c == 0x7F) {
      // Each control character becomes a space and is not removed, so words on separate lines do
      // not run together.
      spaced += ' ';
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      spaced += ' ';  // U+0080–U+009F
      ++i;
    } else {
      spaced += valid[i];
    }
  }
  // Redaction comes before the cut: a profile path or user name cut in two at the limit would no
  // longer match and part of it would remain.
  return first_chars(text::redact_user(text::trim_unicode(spaced), profile, user), kMaxReportChars);
}

}  // namespace tvl::capture
