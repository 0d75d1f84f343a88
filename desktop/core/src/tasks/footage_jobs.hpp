#pragma once
// The two blocking jobs of the clip upload round that delete local files: footage over the disk
// budget with the old clips, and the clips the site already holds. Neither holds a work guard, and
// neither ever removes a clip that is not uploaded.
#include <cstdint>
#include <filesystem>

namespace tvl::tasks {

// Deletes the oldest footage until the recordings fit `budget` bytes (logging "old footage
// deleted"), then the uploaded clips older than `keep_days` and the entries whose file is gone.
// Answers the number of clips removed.
std::uint32_t trim_footage_job(const std::filesystem::path& recordings_dir, std::uint64_t budget,
                               std::uint32_t keep_days, std::int64_t now_ms);

// Removes every uploaded clip with its files, whatever its age; answers how many went.
std::uint32_t delete_sent_clips_job(const std::filesystem::path& recordings_dir, std::uint32_t keep_days,
                                    std::int64_t now_ms);

}  // namespace tvl::tasks
