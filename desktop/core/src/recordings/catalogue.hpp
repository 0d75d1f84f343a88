#pragma once
// What the rounds know of the recordings folder without reading it again: its game folders with
// their entries, whether each index reads, and the facts of its record that the rounds choose by
// (its marks of work, its clip rows), and the entries of the data folder's `clips` folder, for the
// life of the program. A folder is looked at again only where the change feed names an entry or
// a save of ours went (every time when the system watches none), and an index is read again only
// when the mark of its file moved. Callers read the whole record only of the folders they chose.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/listing.hpp"
#include "recordings/clip.hpp"
#include "recordings/index.hpp"
#include "recordings/store.hpp"

namespace tvl::recordings {

namespace fs = std::filesystem;

// One clip as the rounds choose by it.
struct ClipFacts {
  ClipRow row;
  bool link_owed = false;
  bool superseded = false;  // has a `supersededBy`
  bool favoured = false;    // tagged "trade" or "combo"
};

// What a saved record says of its recording's work and clips.
struct RecordingFacts {
  std::int64_t game_id = 0;
  std::int64_t first_start_ms = 0;  // the first segment's start; 0 without segments
  std::int64_t ended_ms = 0;
  bool recording = false;
  bool awaiting_moments = false;
  bool cutting = false;
  bool footage_confirmed = false;
  std::size_t segments = 0;
  bool server_deletes = false;  // its `serverDeletes` is not empty
  std::vector<ClipFacts> clips;  // in record order
  // The clip rows as the clip list writes them, compact JSON objects joined by commas.
  std::string rows_json;

  // Another task works on it: the live-game recorder, the wait for moments, a cutting pass.
  bool in_use() const { return recording || awaiting_moments || cutting; }
};
RecordingFacts recording_facts(const GameRecording& recording);

enum class IndexState { Missing, Unreadable, Read };

struct GameFolderFacts {
  fs::path dir;  // the recordings folder joined with the entry's name
  IndexState index = IndexState::Missing;
  std::shared_ptr<const RecordingFacts> facts;    // when the index reads
  std::shared_ptr<const files::Listing> entries;  // the folder's own entries
};

using FolderList = std::shared_ptr<const std::vector<GameFolderFacts>>;

// Every entry of the recordings folder that is a folder (links followed), in listing order.
FolderList game_folders(const fs::path& recordings_dir);
// The folders whose index reads, newest first by the start of the first segment, equal starts in
// listing order: the order of `saved_recordings`.
FolderList saved_folders(const fs::path& recordings_dir);
// The saved recordings, read whole, of the folders whose facts `wanted` takes, in that order.
std::vector<SavedRecording> saved_recordings_where(const fs::path& recordings_dir,
                                                   const std::function<bool(const RecordingFacts&)>& wanted);
// The entries of the data folder's `clips` folder beside `recordings_dir`; none when it cannot be
// listed.
std::shared_ptr<const files::Listing> clip_files(const fs::path& recordings_dir);

// A save of ours into the game folder: it is looked at again at the next call, whatever the
// feed says.
void folder_written(const fs::path& game_dir);

}  // namespace tvl::recordings
