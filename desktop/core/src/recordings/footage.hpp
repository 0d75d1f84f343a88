#pragma once
// A game's footage as it lies on disk: the numbered segment files "seg-<n>.mp4" of its folder,
// whether an MP4 file is complete, the rebuilding of an interrupted recording's index from its
// files, and a folder's size and age.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recordings/index.hpp"

namespace tvl::recordings {

namespace fs = std::filesystem;

// The nominal length of one segment file.
inline constexpr std::int64_t kSegmentMs = 20'000;

// n of "seg-<n>.mp4" (an optional '+', digits, 32 bits), or none.
std::optional<std::uint32_t> segment_index(const fs::path& path);
// The highest segment number in the folder; 0 when none or unlistable.
std::uint32_t next_segment_index(const fs::path& dir);
// A finished regular MP4: its top-level boxes run exactly to the end of the file, among them
// "moov" and "mdat", and none is a fragment.
bool mp4_complete(const fs::path& file);

// Where a file without labels found on disk sits in wall-clock time (one written before the
// files carried their labels): it ends at its last write (the writer's finish) and is as long as
// its media when that is plausible (more than nothing, at most `kPlausibleSegments` segment lengths), else one
// segment length. The file's birth says nothing: a writer is opened seconds before its first
// frame.
Segment segment_from_times(fs::path path, std::optional<std::int64_t> media_ms, std::int64_t written_ms,
                           std::int64_t segment_ms);

// The index's segments still on disk, then the whole unlisted segment files, by start. A found
// file lies where its labels put it, on the recording's own timeline; never by its file times,
// which trail its last frame by the encoder's backlog and follow every step of the clock.
std::vector<Segment> footage_on_disk(const fs::path& dir, std::int64_t segment_ms);
// Blocking: `listed`, then the whole unlisted segment files, by start, once every segment file
// left fragmented (a crash, a close without room) is closed as a regular MP4 (a listed one then
// takes the labels of what it holds) and what a crashed close left beside them is removed.
std::vector<Segment> closed_footage(const fs::path& dir, std::vector<Segment> listed, std::int64_t segment_ms);

// The rebuilt index of an interrupted recording (its open segments closed, its unusable segment
// files deleted), or none when the folder ended normally or cannot be rebuilt. `damaged`: the
// text of the index there, which is no index (kept aside by the caller), so the record is rebuilt
// from the folder alone, the clip files cut from the game included, with the marks that text
// still shows.
std::optional<GameRecording> recover_folder(const fs::path& dir, std::int64_t segment_ms, std::int64_t now_ms,
                                            std::optional<std::string_view> damaged = std::nullopt);

// The clips of a game whose record was lost, from the files of the `clips` folder named by its
// span clip ids ("<game id>-<tenths>.mp4"): each with its id, file, start and size, not known as
// sent.
std::vector<Clip> clips_on_disk(const fs::path& clips_dir, std::int64_t game_id);

struct Recovered {
  std::int64_t game_id = 0;
  std::size_t segments = 0;
  std::string damage{};      // why the index was unreadable; empty when it was read or missing
  fs::path kept_aside{};     // where that index was kept
  bool operator==(const Recovered&) const = default;
};
// Rebuilds and saves every interrupted recording of the folder except those of `skip_games`, and
// every one whose index is damaged: that index is first kept aside under a dated name. An index
// that is there but cannot be read, or not kept aside, is left alone; each such folder is logged
// once as "recording index unreadable" with the game, the cause and where the index was kept. A
// rebuilt index that cannot be saved is logged as "recording index not saved".
std::vector<Recovered> recover_recordings(const fs::path& recordings_dir, const std::vector<std::int64_t>& skip_games,
                                          std::int64_t segment_ms, std::int64_t now_ms);

struct FolderUsage {
  std::uint64_t bytes = 0;
  std::int64_t newest_ms = 0;  // 0 when there is nothing
  bool operator==(const FolderUsage&) const = default;
};
// The folder's own entries (not its subfolders' content), from the listing.
FolderUsage folder_usage(const fs::path& dir);

// Footage is matched by file name within its folder, never by how a path happens to be written.
bool same_file_name(const fs::path& a, const fs::path& b);

// Whether `file` lies inside `root` once both are made absolute and their links resolved; a path
// that cannot be resolved is outside.
bool path_inside(const fs::path& file, const fs::path& root);
// Under the store lock: drops from the game folder's index every segment whose file lies outside
// `root` (an index edited by hand or by another program), so no job reads or deletes a file there.
// Answers how many were dropped; the index is saved only when one was.
std::size_t drop_foreign_segments(const fs::path& game_dir, const fs::path& root);

}  // namespace tvl::recordings
