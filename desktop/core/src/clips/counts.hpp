#pragma once
// The status's list of recordings whose clips are ready while the site's decoded moments for the
// game are still awaited.
#include <cstdint>
#include <filesystem>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace tvl::clips {

// A recording whose clips are ready while the site's decoded moments are still awaited.
struct GameClips {
  std::int64_t gameId = 0;
  std::uint64_t clips = 0;  // clips not marked deleted

  bool operator==(const GameClips&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("gameId", &GameClips::gameId), json::field("clips", &GameClips::clips)};
  }
};

// One entry per recording awaiting the site's decoded moments, in the store's order, with the
// number of its clips not marked deleted (0 included), from what the catalogue knows of them.
std::vector<GameClips> clips_waiting(const std::filesystem::path& recordings_dir);

}  // namespace tvl::clips
