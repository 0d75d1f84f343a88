/*
 * Checks how moments of a game become the stretches of time that clips show. Live moments go
 * through spans_from_moments and server moments through merge_server_moments; both pad each
 * moment, join what meets and split long stretches into overlapping windows. decoded_spans then
 * chooses between spans, waiting and giving up. match_spans_to_clips comes last: it changes the
 * clips of the recording it is given and returns the spans still to be cut, with counts of linked
 * and replaced clips.
 */
#include "recordings/spans.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recordings/site_moments.hpp"
#include "support/case_name.hpp"

namespace tvl::recordings {
namespace {

using K = MomentKind;

struct Window {
  double start, end;
  std::vector<std::int64_t> ids;
  bool operator==(const Window&) const = default;
};
// GoogleTest finds this by argument lookup, so a failed comparison shows times and ids instead of
// raw bytes.
void PrintTo(const Window& w, std::ostream* os) {
  *os << "[" << w.start << ", " << w.end << "] ids";
  for (auto i : w.ids) *os << " " << i;
}

// Drops kinds and tags, so the live table compares only times, ids and their order.
std::vector<Window> windows(const std::vector<Span>& spans) {
  std::vector<Window> out;
  for (const auto& s : spans) out.push_back({s.start, s.end, s.event_ids});
  return out;
}

struct LiveCase {
  std::string name;
  std::vector<double> times;  // the moments get ids 1, 2, ... in this order
  std::vector<Window> want;
};

class LiveSpans : public ::testing::TestWithParam<LiveCase> {};

// Ids follow the list position, not the time. Input {126, 100} therefore expects ids 2, 1, which
// shows that the moments are ordered by time before grouping.
TEST_P(LiveSpans, GroupsAndWindows) {
  std::vector<LiveMoment> moments;
  for (std::size_t i = 0; i < GetParam().times.size(); ++i)
    moments.push_back({"ChampionKill", {}, static_cast<std::int64_t>(i + 1), GetParam().times[i], K::Kill});
  EXPECT_EQ(windows(spans_from_moments(moments)), GetParam().want);
}

// A moment at t covers t - 20 to t + 6, with the start held at zero. Moments at 100 and 126 give
// 80 to 106 and 106 to 132, which touch and join; at 126.5 the second starts at 106.5 and stays
// apart. The long group covers 80 to 206 and is cut into 60 s windows starting 50 s apart. Window
// ends are inclusive, so moment 3 at 140 is listed both in 80 to 140 and in 130 to 190.
INSTANTIATE_TEST_SUITE_P(
    Spans, LiveSpans,
    ::testing::Values(LiveCase{"none", {}, {}}, LiveCase{"one early moment", {5}, {{0, 11, {1}}}},
                      LiveCase{"one moment", {100}, {{80, 106, {1}}}},
                      LiveCase{"26 s apart share a span", {100, 126}, {{80, 132, {1, 2}}}},
                      LiveCase{"26.5 s apart do not", {100, 126.5}, {{80, 106, {1}}, {106.5, 132.5, {2}}}},
                      LiveCase{"long group in windows",
                               {100, 120, 140, 160, 180, 200},
                               {{80, 140, {1, 2, 3}}, {130, 190, {3, 4, 5}}, {180, 206, {5, 6}}}},
                      LiveCase{"same time keeps list order", {50, 50}, {{30, 56, {1, 2}}}},
                      LiveCase{"out of order input", {126, 100}, {{80, 132, {2, 1}}}},
                      LiveCase{"moment at zero", {0}, {{0, 6, {1}}}}),
    test::NameOfCase{});

// The three moments lie close enough for one span, and the second Kill adds no second entry. Live
// spans carry event ids and no tags.
TEST(Spans, KindsAreDistinctInOrderOfFirstAppearance) {
  auto spans = spans_from_moments({{"ChampionKill", {}, 1, 10, K::Kill},
                                   {"ChampionKill", {}, 2, 12, K::Death},
                                   {"ChampionKill", {}, 3, 14, K::Kill}});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].kinds, (std::vector<K>{K::Kill, K::Death}));
  EXPECT_TRUE(spans[0].tags.empty());
}

ServerMoment sm(std::string id, std::string kind, double s, double e) { return {std::move(id), std::move(kind), s, e}; }

struct DecodedCase {
  std::string name;
  std::vector<ServerMoment> moments;
  std::vector<std::pair<double, double>> want;
};

class Decoded : public ::testing::TestWithParam<DecodedCase> {};

TEST_P(Decoded, MergesIntoWindows) {
  std::vector<std::pair<double, double>> got;
  for (const auto& s : merge_server_moments(GetParam().moments)) got.emplace_back(s.start, s.end);
  EXPECT_EQ(got, GetParam().want);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Server moments are padded by 8 s before and 6 s after: 10 to 12 becomes 2 to 18, which meets 17
// to 36 but not 19 to 36. A stretch from 0 to 110 needs two windows, since the second already
// reaches its end. The one-day limit applies to the moment's own end, so 86,400 is taken although
// its padded end is 86,406.
INSTANTIATE_TEST_SUITE_P(
    Spans, Decoded,
    ::testing::Values(
        DecodedCase{"overlapping pads merge", {sm("a", "kill", 10, 12), sm("b", "death", 25, 30)}, {{2, 36}}},
        DecodedCase{"a gap keeps two spans", {sm("a", "kill", 10, 12), sm("b", "kill", 27, 30)}, {{2, 18}, {19, 36}}},
        DecodedCase{"padded start stops at zero", {sm("a", "kill", 3, 4)}, {{0, 10}}},
        DecodedCase{"long moment in stepping windows", {sm("a", "kill", 8, 144)}, {{0, 60}, {50, 110}, {100, 150}}},
        DecodedCase{"60 s window steps by 50", {sm("a", "kill", 8, 104)}, {{0, 60}, {50, 110}}},
        DecodedCase{"bad moments left out",
                    {sm("a", "kill", 20, 10), sm("", "kill", 1, 2), sm("c", "kill", -1, 2)},
                    {}},
        DecodedCase{"non-finite end refused", {sm("a", "kill", 10, kInf), sm("b", "kill", kNaN, 5)}, {}},
        DecodedCase{"huge end refused", {sm("a", "kill", 10, 1e15)}, {}},
        DecodedCase{"huge start refused", {sm("a", "kill", 1e300, 1e300)}, {}},
        DecodedCase{"a moment a day into the game is taken", {sm("a", "kill", 86'390, 86'400)}, {{86'382, 86'406}}},
        DecodedCase{"a moment past a day of game time refused", {sm("a", "kill", 86'390, 86'401)}, {}}),
    test::NameOfCase{});

TEST(Spans, DecodedSpanCountIsCapped) {
  std::vector<ServerMoment> many;
  // Starts 28 s apart leave a gap after padding, for example 20 to 35 and then 48 to 63, so
  // nothing merges and only the cap can bring the count below 3000.
  for (int i = 0; i < 3000; ++i) many.push_back(sm("m" + std::to_string(i), "kill", i * 28.0, i * 28.0 + 1));
  EXPECT_EQ(merge_server_moments(many).size(), kMaxDecodedSpans);
}

// A request adds a tag but no kind, so three tags stand beside a single Kill. Decoded spans name
// their moments through tags and leave event_ids empty.
TEST(Spans, DecodedTagsAndKinds) {
  auto spans = merge_server_moments({sm("a", "request", 10, 12), sm("b", "kill", 14, 15), sm("c", "kill", 16, 17)});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].kinds, std::vector<K>{K::Kill});
  ASSERT_EQ(spans[0].tags.size(), 3u);
  EXPECT_EQ(spans[0].tags[0], (MomentTag{"a", "request", 10.0, 12.0}));
  EXPECT_TRUE(spans[0].event_ids.empty());
}

TEST(Spans, DecodedSpansWaitOrGiveUp) {
  struct Case {
    std::optional<std::vector<ServerMoment>> moments;
    std::int64_t age;
    bool over;
    std::optional<bool> replay;
    bool hold;
    // This is the position of the alternative in the returned variant, so the numbers depend on
    // the order of its types.
    int want;  // 0 spans, 1 wait, 2 no moment
  };
  const std::vector<ServerMoment> bad{sm("a", "kill", 5, 1)};
  // Without a list, age 7199 still waits and 7200 gives up, unless replay and hold are both true.
  // A replay known to be false, or over being true, gives up at age 0. A list whose moments are
  // all refused also gives up at once, while a usable one gives spans even at age 99999.
  for (auto c : {Case{std::nullopt, 7199, false, std::nullopt, false, 1}, Case{std::nullopt, 7200, false, std::nullopt, false, 2},
                 Case{std::nullopt, 7200, false, true, true, 1}, Case{std::nullopt, 0, false, false, false, 2},
                 Case{std::nullopt, 0, true, true, true, 2}, Case{bad, 0, false, true, false, 2},
                 Case{std::vector<ServerMoment>{sm("a", "kill", 5, 6)}, 99999, true, false, false, 0}}) {
    auto got = decoded_spans(c.moments, c.age, c.over, c.replay, c.hold);
    EXPECT_EQ(static_cast<int>(got.index()), c.want) << c.age << " " << c.over << " " << c.hold;
  }
}

recordings::Clip live_clip(std::string id, double s, double e, bool uploaded = false) {
  recordings::Clip c;
  c.id = std::move(id);
  c.path = "/c/" + c.id + ".mp4";
  c.start_s = s;
  c.end_s = e;
  // Assist differs from the Kill of decoded(), so a test can tell which side a kind came from.
  c.kinds = {K::Assist};
  c.uploaded = uploaded;
  return c;
}

// The tag's times take the padding off again: a span from 100 to 120 carries a moment from 108 to
// 114.
Span decoded(double s, double e) { return {s, e, {K::Kill}, {}, {{"m1", "kill", s + 8, e - 6}}}; }

// The clip runs from 98 to 124 and so shows all of 100 to 120. No span is left to cut; the clip
// takes over the tag and owes the link.
TEST(Spans, DecodedSpanInsideAClipBecomesItsTags) {
  GameRecording r = new_recording(987);
  r.clips = {live_clip("987-980", 98, 124, true)};
  auto m = match_spans_to_clips(r, {decoded(100, 120)});
  EXPECT_TRUE(m.spans.empty());
  EXPECT_EQ(m.linked, 1u);
  EXPECT_EQ(r.clips[0].tags, decoded(100, 120).tags);
  EXPECT_TRUE(r.clips[0].link_owed);
  // The same tag again links without growing the tags, and owes nothing new.
  r.clips[0].link_owed = false;
  m = match_spans_to_clips(r, {decoded(100, 120)});
  EXPECT_EQ(r.clips[0].tags.size(), 1u);
  EXPECT_FALSE(r.clips[0].link_owed);
}

// The clip ends at 115 and misses the last 5 s, so the span stays and the clip points to the id
// that the span's clip will get: start 100 in tenths is 1000. The clip's kinds are appended after
// the span's own.
TEST(Spans, DecodedSpanPartlyShownSupersedesTheClip) {
  GameRecording r = new_recording(987);
  r.clips = {live_clip("987-900", 90, 115)};
  auto m = match_spans_to_clips(r, {decoded(100, 120)});
  ASSERT_EQ(m.spans.size(), 1u);
  EXPECT_EQ(m.replaced, 1u);
  EXPECT_EQ(r.clips[0].superseded_by, "987-1000");
  EXPECT_EQ(m.spans[0].kinds, (std::vector<K>{K::Kill, K::Assist}));
}

TEST(Spans, NewSpanIdMovesPastTakenIds) {
  GameRecording r = new_recording(987);
  auto m = match_spans_to_clips(r, {decoded(83.25, 120)});
  ASSERT_EQ(m.spans.size(), 1u);
  EXPECT_EQ(recordings::span_clip_id(987, m.spans[0].start), "987-833");

  // This clip lies far from the span and only occupies its id. The start then moves by 0.1 s, from
  // 83.25 to 83.35, and the rounded tenths go from 833 to 834.
  r.clips = {live_clip("987-833", 0, 1)};
  m = match_spans_to_clips(r, {decoded(83.25, 120)});
  ASSERT_EQ(m.spans.size(), 1u);
  EXPECT_NEAR(m.spans[0].start, 83.35, 1e-9);
  EXPECT_EQ(recordings::span_clip_id(987, m.spans[0].start), "987-834");
}

TEST(Spans, IdSearchEndsForTimesBeyondTenths) {
  GameRecording r = new_recording(1);
  const double huge = 1e17;  // adding 0.1 s no longer changes it
  r.clips = {live_clip(recordings::span_clip_id(1, huge), 0, 1)};
  // Near 1e17 neighbouring doubles are 16 apart, so adding 64 keeps the end above the start. A
  // search that waited for the id to change would never return here.
  auto m = match_spans_to_clips(r, {{huge, huge + 64, {}, {}, {}}});
  EXPECT_EQ(m.spans.size(), 1u);
}

TEST(Spans, RequestedClipsAreNeverCandidatesAndLiveSpansStayOrGo) {
  GameRecording r = new_recording(987);
  auto req = live_clip("req-1", 100, 120);
  // The request id takes this clip out of the matching: it covers 100 to 120 exactly, yet it is
  // neither linked nor superseded, and the decoded span is still returned.
  req.request_id = "1";
  r.clips = {req, live_clip("987-3000", 300, 330)};
  r.spans = {{300, 330, {K::Kill}, {1}, {}},     // has its clip: goes
             {500, 530, {K::Kill}, {2}, {}},     // nothing overlaps: stays
             {95, 125, {K::Kill}, {3}, {}}};     // the decoded span covers it: goes
  auto m = match_spans_to_clips(r, {decoded(100, 120)});
  EXPECT_EQ(m.linked, 0u);
  EXPECT_EQ(m.replaced, 0u);
  EXPECT_FALSE(r.clips[0].superseded_by);
  ASSERT_EQ(m.spans.size(), 2u);
  EXPECT_EQ(m.spans[0].start, 100);
  EXPECT_EQ(m.spans[1].start, 500);
}

}  // namespace
}  // namespace tvl::recordings
