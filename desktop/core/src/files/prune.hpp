#pragma once
// Keeps a folder of JSON copies to its newest few.
#include <cstddef>
#include <filesystem>

namespace tvl::files {

// Removes the oldest files (by last-write time, then by path) whose extension is exactly "json"
// until `keep` remain. Other entries are neither counted nor removed; a folder that cannot be
// listed and removals that fail are passed over silently.
void prune_oldest(const std::filesystem::path& folder, std::size_t keep);

}  // namespace tvl::files
