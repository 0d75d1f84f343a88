#pragma once
// The records the index-writing child saves, one per round, of varying length, so that a torn
// file can never read as some round's record.
#include <string>

#include "recordings/store.hpp"

namespace tvl::test {

inline recordings::GameRecording index_round(std::int64_t round) {
  auto r = recordings::new_recording(7);
  r.ended_ms = round;
  for (std::int64_t i = 0; i <= round % 7; ++i)
    r.segments.push_back({"/data/recordings/7/seg-" + std::to_string(i) + ".mp4", round * 1000 + i, round * 1000 + i + 1});
  r.server_deletes.assign(static_cast<std::size_t>(round % 3), "srv-" + std::to_string(round));
  return r;
}

}  // namespace tvl::test
