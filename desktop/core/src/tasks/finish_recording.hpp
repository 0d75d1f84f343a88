#pragma once
// Closing the recording of one game on the blocking pool: the recorder stopped, its counters
// folded into the capture outcome, footage from before game time 0 deleted, the index rewritten
// to wait for the site's decoded moments, the Live Client clips cut at once and the outcome saved.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "capture/outcome.hpp"
#include "capture/recorder.hpp"
#include "recordings/index.hpp"
#include "runtime/backoff.hpp"
#include "tasks/folder_peers.hpp"
#include "tasks/masking.hpp"
#include "tasks/work_guard.hpp"

namespace tvl::tasks {

// Everything the live-game task hands over when a game ends; the job owns all of it.
struct FinishRequest {
  FolderPeers folder_peers;  // where the footage, the outcome and the live cut go
  std::int64_t outcome_game_id = 0;                // the game the outcome is saved under
  std::optional<capture::CaptureOutcome> outcome;  // the game's capture outcome, closed at its end; none if none was open
  std::vector<recordings::Segment> closed_segments;  // the footage of the game's earlier captures
  std::vector<recordings::Anchor> anchors;           // the game clock's readings against the wall clock
  std::vector<recordings::Span> live_spans;          // the spans the Live Client's moments give
  std::vector<recordings::MomentRec> moments;        // the game's moments, tagged with the champions
  std::optional<capture::Recorder> recorder;         // the running capture, stopped by the job; none without one
  std::filesystem::path folder;                      // the game's folder
  std::int64_t game_id = 0;
  // The recorder's counters at the game's end, noted in the outcome; the job adds what came after.
  std::optional<capture::RecorderStats> stats_baseline;
  recordings::Clock clock;  // the game clock's offset from the wall clock, and whether it was read
  UserNames mask;   // masked out of the recorder's error text
  WorkGuard guard;  // raised by the task before the job starts
};

// Whether a footage path read from an index may be deleted: it names something strictly inside
// the data folder's `recordings` tree, however it is written.
bool footage_path_allowed(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// Deletes the segment file when its path is allowed; a failed or refused delete is passed over.
void delete_footage_file(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// The share of the window [from, to] the footage covers once the holes inside it are taken out,
// in per cent with one decimal.
double coverage_pct(const std::vector<recordings::Segment>& segments, const std::vector<recordings::Hole>& holes);

// The finished game's index as the job writes it; merged at every try with what is saved of it
// then, so a clip another saver added in between is kept.
struct FinishedIndex {
  std::filesystem::path folder;               // the game's folder
  std::int64_t game_id = 0;
  std::vector<recordings::Segment> segments;  // all the game's footage, by start, from game time 0 on
  recordings::Clock clock;                    // the game clock's offset from the wall clock
  std::vector<recordings::Span> spans;        // the Live Client's spans, cut at once
  std::vector<recordings::MomentRec> moments;
  std::vector<recordings::Anchor> anchors;
  std::vector<std::pair<std::int64_t, std::int64_t>> recorder_holes;  // the running capture's, added to the saved ones
  std::int64_t ended_ms = 0;                  // the wall clock at the finish
};

// Names a game in the status's `finishes_owed` while alive, so that recovery leaves its folder
// alone between the tries of its finished index.
class OwedIndexMark {
 public:
  OwedIndexMark() = default;  // names none
  OwedIndexMark(std::shared_ptr<runtime::Locked<state::Status>> status, std::int64_t game_id);
  OwedIndexMark(OwedIndexMark&& other) noexcept;
  OwedIndexMark& operator=(OwedIndexMark&& other) noexcept;
  OwedIndexMark(const OwedIndexMark&) = delete;
  OwedIndexMark& operator=(const OwedIndexMark&) = delete;
  ~OwedIndexMark() { release(); }

 private:
  void release() noexcept;
  std::shared_ptr<runtime::Locked<state::Status>> status_;
  std::int64_t game_id_ = 0;
};

// What the job could not save (a full or read-only disk): its index and its outcome, which
// waits for the index, as it counts what the index kept.
struct FinishOwed {
  std::optional<FinishedIndex> index;
  OwedIndexMark index_mark;  // names the game while `index` is owed
  std::optional<capture::CaptureOutcome> outcome;
  std::int64_t outcome_game_id = 0;
  bool outcome_told = false;     // its failure was logged
  std::filesystem::path folder;  // the index the outcome is completed from; empty: none
  bool settled() const { return !index && !outcome; }
};

// The pause before each later try at what a finish owes: doubling from 5 s up to 5 min.
inline constexpr runtime::Backoff<std::chrono::seconds> kFinishRetry{std::chrono::seconds(5), std::chrono::minutes(5)};

// The job itself; blocking. The guard is released on every way out. Answers what it could not
// save, for `settle_finish`; a failure is told once, here.
FinishOwed finish_recording(FinishRequest request);

// One more try at what a finish owes (blocking): the index, after which the game's live clips
// are cut, then the outcome. A failure told already is not told again.
void settle_finish(const FolderPeers& peers, FinishOwed& owed);

}  // namespace tvl::tasks
