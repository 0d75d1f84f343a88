/*
 * Puts the live moments in time order through pointers, so the caller's list stays untouched, and
 * chains neighbours into stretches. Each stretch is padded at both ends and cut into overlapping
 * windows. A window holding at least one moment becomes a span with the ids and kinds found in it.
 */
#include "recordings/spans.hpp"

#include <algorithm>

namespace tvl::recordings {

namespace {

constexpr double kJoinS = 10;       // moments this close always share a span
constexpr double kAfterS = 6;       // a clip shows this long after its last moment
constexpr double kBeforeS = 20;     // and this long before its first

void add_kind(std::vector<MomentKind>& kinds, MomentKind k) {
  if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
}

}  // namespace

std::vector<Span> spans_from_moments(const std::vector<LiveMoment>& moments) {
  std::vector<const LiveMoment*> ordered;
  for (const auto& m : moments) ordered.push_back(&m);
  sort_by_time(ordered, [](const LiveMoment* m) { return m->t; });

  std::vector<Span> out;
  std::size_t i = 0;
  while (i < ordered.size()) {
    std::size_t j = i + 1;
    while (j < ordered.size()) {
      double last = ordered[j - 1]->t, t = ordered[j]->t;
      // The gap is measured from the previous moment, so a chain has no length limit. Padding
      // joins gaps up to 26 s: 100 and 126 share a stretch, 100 and 127 do not.
      if (t - last <= kJoinS || last + kAfterS >= t - kBeforeS) ++j;
      else break;
    }
    // Moments at 100, 120, 140 and 160 give the stretch 80 to 166, cut into 80-140 and 130-166;
    // the moment at 140 goes into both spans.
    split_windows(std::max(ordered[i]->t - kBeforeS, 0.0), ordered[j - 1]->t + kAfterS, [&](double w, double u) {
      Span span{w, u, {}, {}, {}};
      for (std::size_t k = i; k < j; ++k) {
        const auto& mo = *ordered[k];
        if (mo.t < w || mo.t > u) continue;
        span.event_ids.push_back(mo.id);
        add_kind(span.kinds, mo.kind);
      }
      if (!span.event_ids.empty()) out.push_back(std::move(span));
      return true;
    });
    i = j;
  }
  return out;
}

}  // namespace tvl::recordings
