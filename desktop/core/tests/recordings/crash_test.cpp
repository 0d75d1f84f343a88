// A child saving the recording index in a loop is killed at random points; the index must always
// read as one whole record, never a mixture or a truncated file.
#include <gtest/gtest.h>

#include "recordings/store.hpp"
#include "support/index_rounds.hpp"
#include "support/state_file_crash.hpp"
#include "support/temp_dir.hpp"

namespace tvl::recordings {
namespace {

TEST(RecordingIndexCrash, KilledSaverLeavesTheOldOrTheNewRecord) {
  test::TempDir dir;
  test::kill_saving_children(
      {[&](std::int64_t round) { return save_recording(test::index_round(round), dir.path()).has_value(); },
       [&]() -> std::optional<std::int64_t> {
         auto r = load_recording(dir.path());
         if (!r || *r != test::index_round(r->ended_ms)) return std::nullopt;
         return r->ended_ms;
       },
       [&] { return test::TempDir::read(dir / "segments.json"); }},
      20261215);
}

}  // namespace
}  // namespace tvl::recordings
