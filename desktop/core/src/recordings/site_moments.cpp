/*
 * Turns the site's decoded moments into padded spans and reconciles them with the clips and spans
 * a recording already has. decoded_spans chooses between waiting, giving up and merging;
 * merge_server_moments filters, sorts, groups and splits the moments. match_spans_to_clips then
 * hands each span's tags to a fitting clip, or makes it a fresh span that supersedes the clips it
 * overlaps. It changes the recording's clips in place but leaves its spans alone, returning the
 * new list in SpanMatch.
 */
#include "recordings/site_moments.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "recordings/clip.hpp"
#include "recordings/game_time.hpp"
#include "recordings/spans.hpp"

namespace tvl::recordings {

namespace {

constexpr double kPadBeforeS = 8;
constexpr double kPadAfterS = 6;
constexpr double kFitS = 3;  // a clip takes a decoded span lying within this much of its ends

std::optional<MomentKind> span_kind(std::string_view word) {
  for (const auto& [value, name] : json_enum_names(MomentKind{}))
    if (name == word) return value;
  return std::nullopt;
}

// A moment of zero length passes; one that is reversed, longer than kMaxMomentS or without an id
// does not.
bool usable(const ServerMoment& m) {
  return !m.id.empty() && game_time_in_range(m.start_s) && game_time_in_range(m.end_s) && m.start_s >= 0 &&
         m.start_s <= m.end_s && m.end_s - m.start_s <= kMaxMomentS;
}

// The overlap covers at least half of the shorter of the two stretches.
bool overlaps_by_half(double s, double e, double cs, double ce) {
  // For 0 to 20 and 15 to 25 the overlap is 5 s and the shorter stretch 10 s, which is just
  // enough. Stretches that only touch do not count.
  const double ov = std::min(e, ce) - std::max(s, cs);
  return ov > 0 && 2 * ov >= std::min(ce - cs, e - s);
}

bool has_clip_id(const GameRecording& r, const std::string& id) {
  return std::any_of(r.clips.begin(), r.clips.end(), [&](const recordings::Clip& c) { return c.id == id; });
}

// The first candidate the span fits (within kFitS of both its ends) takes the span's tags; a sent
// clip that gained a tag owes the site its link again. False when none fits.
bool tag_fitting_clip(const std::vector<recordings::Clip*>& candidates, Span& s) {
  auto taker = std::find_if(candidates.begin(), candidates.end(), [&](const recordings::Clip* c) {
    // A clip from 100 to 120 takes a span from 97 to 123, but not one starting at 96.
    return s.start >= c->start_s - kFitS && s.end <= c->end_s + kFitS;
  });
  if (taker == candidates.end()) return false;
  auto& c = **taker;
  bool grew = false;
  for (auto& tag : s.tags)
    if (std::find(c.tags.begin(), c.tags.end(), tag) == c.tags.end()) {
      // The tag is moved out of the span, so the caller must discard the span after a true answer,
      // as match_spans_to_clips does.
      c.tags.push_back(std::move(tag));
      grew = true;
    }
  if (c.uploaded && grew) c.link_owed = true;
  return true;
}

// Moves the span's start on by 0.1 s until its clip id is taken by no clip of the recording and
// no span of `fresh`, and answers that id. Where 0.1 s no longer changes a time that large, whole
// tenths are counted instead, so the search always ends.
std::string free_span_clip_id(const GameRecording& recording, const std::vector<Span>& fresh, Span& s) {
  const auto gid = recording.game_id;
  double start = s.start;
  std::int64_t tenths = seconds_to_tenths(start);
  auto id_of = [&](std::int64_t n) { return std::to_string(gid) + "-" + std::to_string(n); };
  auto taken = [&](const std::string& id) {
    return has_clip_id(recording, id) ||
           std::any_of(fresh.begin(), fresh.end(),
                       [&](const Span& f) { return recordings::span_clip_id(gid, f.start) == id; });
  };
  while (taken(id_of(tenths)) && tenths < INT64_MAX) {
    const double next = start + 0.1;
    if (next > start) {
      start = next;
      tenths = std::max(tenths, seconds_to_tenths(start));
    } else {
      ++tenths;
    }
  }
  // The moved start is stored because span_clip_id works the id out from it again when later spans
  // are checked against `fresh`.
  s.start = start;
  return id_of(tenths);
}

}  // namespace

std::optional<std::vector<ServerMoment>> parse_server_moment(const json::Json& array) {
  auto r = json::decode<std::vector<ServerMoment>>(array);
  if (!r) return std::nullopt;
  return std::move(*r);
}

DecodedSpans decoded_spans(std::optional<std::vector<ServerMoment>> moments, std::int64_t age_s, bool over,
                           std::optional<bool> replay, bool hold) {
  if (!moments) {
    // An unknown `replay` still allows waiting; only a known false rules it out. `hold` lifts the
    // age limit but not `over`. A list that is present but empty skips the wait altogether.
    if (!over && (hold || age_s < kMomentsWaitS) && replay != false) return WaitForMoments{};
    return NoMoment{};
  }
  auto spans = merge_server_moments(*moments);
  if (spans.empty()) return NoMoment{};
  return spans;
}

std::vector<Span> merge_server_moments(const std::vector<ServerMoment>& moments) {
  std::vector<const ServerMoment*> kept;
  for (const auto& m : moments)
    if (usable(m)) kept.push_back(&m);
  // Grouping looks only at the last group, so the moments must come in order of their start.
  sort_by_time(kept, [](const ServerMoment* m) { return m->start_s; });

  struct Group {
    double start, end;
    std::vector<const ServerMoment*> members;
  };
  std::vector<Group> groups;
  for (const auto* m : kept) {
    const double ps = std::max(m->start_s - kPadBeforeS, 0.0), pe = m->end_s + kPadAfterS;
    // Moments at 100 to 105 and 115 to 120 are padded to 92 to 111 and 107 to 126, which overlap
    // and become one group from 92 to 126.
    if (!groups.empty() && groups.back().end >= ps) {
      // The maximum matters when a short moment lies inside a longer one: its earlier end must not
      // shrink the group.
      groups.back().end = std::max(groups.back().end, pe);
      groups.back().members.push_back(m);
    } else {
      groups.push_back({ps, pe, {m}});
    }
  }

  std::vector<Span> out;
  for (const auto& g : groups) {
    split_windows(g.start, g.end, [&](double l, double u) {
      // Groups are in time order, so once the limit is reached it is the later ones that go
      // without spans.
      if (out.size() >= kMaxDecodedSpans) return false;
      Span span{l, u, {}, {}, {}};
      for (const auto* m : g.members) {
        // The moment's own times are tested, without the padding. A window holding nothing but
        // padding thus gets no tags and is dropped below, while a moment crossing a window border
        // is tagged in both windows.
        if (m->end_s < l || m->start_s > u) continue;
        // A kind outside MomentKind adds nothing to the span's kinds, but its moment is still
        // tagged.
        if (auto k = span_kind(m->kind); k && std::find(span.kinds.begin(), span.kinds.end(), *k) == span.kinds.end())
          span.kinds.push_back(*k);
        span.tags.push_back({m->id, m->kind, m->start_s, m->end_s});
      }
      if (!span.tags.empty()) out.push_back(std::move(span));
      return true;
    });
  }
  return out;
}

// Tagged spans are dropped even when nothing in `fresh` covers them. Untagged ones stay unless a
// clip already has their id or a fresh span overlaps them by half.
bool keep_live_span(const GameRecording& recording, const Span& span, const std::vector<Span>& fresh) {
  if (!span.tags.empty()) return false;
  if (has_clip_id(recording, recordings::span_clip_id(recording.game_id, span.start))) return false;
  return std::none_of(fresh.begin(), fresh.end(),
                      [&](const Span& f) { return overlaps_by_half(f.start, f.end, span.start, span.end); });
}

SpanMatch match_spans_to_clips(GameRecording& recording, std::vector<Span> spans) {
  SpanMatch out;
  auto& fresh = out.spans;
  for (auto& s : spans) {
    std::vector<recordings::Clip*> candidates;
    // The candidate pointers stay valid because this loop neither adds nor removes clips. A clip
    // superseded by an earlier span is no longer a candidate for later ones.
    for (auto& c : recording.clips)
      if (!c.request_id && !c.superseded_by && overlaps_by_half(s.start, s.end, c.start_s, c.end_s))
        candidates.push_back(&c);

    if (tag_fitting_clip(candidates, s)) {
      ++out.linked;
      continue;
    }

    // No clip fits, so the span takes over the kinds of the clips it is about to supersede.
    for (const auto* c : candidates)
      for (auto k : c->kinds)
        if (std::find(s.kinds.begin(), s.kinds.end(), k) == s.kinds.end()) s.kinds.push_back(k);
    const auto id = free_span_clip_id(recording, fresh, s);
    for (auto* c : candidates) {
      c->superseded_by = id;
      ++out.replaced;
    }
    fresh.push_back(std::move(s));
  }

  // This waits until all spans are matched, because each old span is compared with the complete
  // fresh list. Collecting into `kept` first keeps old spans from being compared with one another.
  std::vector<Span> kept;
  for (const auto& old : recording.spans)
    if (keep_live_span(recording, old, fresh)) kept.push_back(old);
  fresh.insert(fresh.end(), kept.begin(), kept.end());
  sort_by_time(fresh, [](const Span& sp) { return sp.start; });
  return out;
}

}  // namespace tvl::recordings
