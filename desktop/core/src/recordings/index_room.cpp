/*
 * Holds disk space with a zero-filled file in the game's folder and deletes that file when saving
 * the index fails, so a second save can use the space.
 */
#include "recordings/index_room.hpp"

#include <string>
#include <system_error>

#include "files/atomic.hpp"
#include "recordings/store.hpp"

namespace tvl::recordings {

namespace fs = std::filesystem;

void keep_index_room(const fs::path& game_dir) {
  const auto file = game_dir / kIndexRoomFile;
  std::error_code ec;
  // A file of another size is written anew, as is one whose size cannot be read.
  if (fs::file_size(file, ec) == kIndexRoomBytes && !ec) return;
  (void)files::replace_coded(file, files::unique_tmp_path(file), std::string(kIndexRoomBytes, '\0'));
}

bool give_back_index_room(const fs::path& game_dir) {
  std::error_code ec;
  return fs::remove(game_dir / kIndexRoomFile, ec);
}

std::expected<void, StoreError> save_recording_in_room(const GameRecording& recording, const fs::path& game_dir) {
  auto saved = save_recording(recording, game_dir);
  // Without a removed file there is no second try, and the first error is returned.
  if (!saved && give_back_index_room(game_dir)) saved = save_recording(recording, game_dir);
  return saved;
}

}  // namespace tvl::recordings
