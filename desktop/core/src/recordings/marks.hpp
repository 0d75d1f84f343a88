#pragma once
// The marks of the work done after a game that a damaged index still shows, taken back into the
// index rebuilt from the game's folder, so that nothing the site already holds is sent again.
#include <filesystem>
#include <string_view>

#include "recordings/index.hpp"

namespace tvl::recordings {

// Takes into `rebuilt` what the text of its damaged index still shows, member by member and
// element by element, so that what cannot be read of one costs no other: the platform, the clock
// and its readings, the parts sent and the site's confirmation, the deletions owed to the site,
// and for each clip whose file is still in `clips_dir` its record, or at least its upload mark
// and site id.
void take_back_marks(GameRecording& rebuilt, std::string_view damaged, const std::filesystem::path& clips_dir);

}  // namespace tvl::recordings
