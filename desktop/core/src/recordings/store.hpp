#pragma once
// The saved recording indexes: one `segments.json` per game folder under `recordings`, read and
// written whole, and the one lock under which background work changes a saved record in a
// load-change-save cycle. The index of a folder loaded lately is not read again while its file has
// not changed (same file, size and times): its record is answered from memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recordings/index.hpp"

namespace tvl::recordings {

namespace fs = std::filesystem;

inline constexpr std::string_view kIndexFile = "segments.json";
inline constexpr std::string_view kIndexTmpFile = "segments.json.tmp";

// The game folder's index; none when it is missing, unreadable or breaks a reading rule. Takes no
// lock; a file larger than a state file may be is kept aside with a line (files::read_state).
std::optional<GameRecording> load_recording(const fs::path& game_dir);
// How many index files this process has read and parsed (not answered from memory), by
// `load_recording` and `read_index` alike, for tests.
std::uint64_t index_reads();

// Why an index that is there gives no record.
struct IndexFault {
  std::string cause;
  bool damaged = false;  // its bytes were read and are no index (cut short, a later version's)
  std::string text{};    // those bytes, when damaged
};
// The game folder's index, none when there is no file, or why the file there gives none. Takes
// no lock and logs nothing.
std::expected<std::optional<GameRecording>, IndexFault> read_index(const fs::path& game_dir);

// Writes the record to `segments.json.tmp` in the (existing) game folder and renames it over
// `segments.json`, so a reader sees the old or the new index, never a mixture. The written form
// is built first: a record that cannot be written touches no file. Takes no lock.
std::expected<void, StoreError> save_recording(const GameRecording& recording, const fs::path& game_dir);
// save_recording for callers that go on either way: a failure is logged once, as "recording
// index not saved" with the game, the `change` that was not kept and the kind of error.
bool save_recording_or_log(const GameRecording& recording, const fs::path& game_dir, std::string_view change);
// That line, for a save made otherwise.
void tell_index_not_saved(std::int64_t game_id, std::string_view change, const StoreError& error);

struct SavedRecording {
  fs::path dir;  // the recordings folder joined with the entry's name
  GameRecording recording;
};

// Every entry of the recordings folder whose index loads, newest first: by the start of the first
// segment (0 without segments), equal starts in listing order. An unlistable folder gives none.
// Takes no lock.
std::vector<SavedRecording> saved_recordings(const fs::path& recordings_dir);

// Under the store lock: empties the record's `serverDeletes`, saves it and answers what it held.
// None when the record does not load or the save fails (the file then still holds the ids).
std::optional<std::vector<std::string>> take_server_deletes(const fs::path& game_dir);

// The process-wide lock over the saved indexes. Not re-entrant: no locked section may call
// anything that takes it again.
std::mutex& recording_store_lock();

}  // namespace tvl::recordings
