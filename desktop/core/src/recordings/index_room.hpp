#pragma once
// Room kept on the disk for a game's index while its footage is written: a file of its own in the
// game's folder, given back when the index cannot be saved otherwise, so that the index of a game
// whose footage filled the disk (every moment learnt after that included) is still saved.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "recordings/index.hpp"

namespace tvl::recordings {

// Enough for the index of a long game and the capture report written after it.
inline constexpr std::uint64_t kIndexRoomBytes = std::uint64_t{1} << 20;
inline constexpr std::string_view kIndexRoomFile = "index-room";

// Blocking. Writes the room file unless it is there; one that cannot be written is passed over.
void keep_index_room(const std::filesystem::path& game_dir);
// Blocking. Removes the room file; whether there was one.
bool give_back_index_room(const std::filesystem::path& game_dir);
// save_recording, and when that fails while the game's room is kept, once more after giving the
// room back.
std::expected<void, StoreError> save_recording_in_room(const GameRecording& recording,
                                                       const std::filesystem::path& game_dir);

}  // namespace tvl::recordings
