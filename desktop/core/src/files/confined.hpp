#pragma once
// Whether a path that came from a stored file lies inside a folder of ours, so that a hand-edited
// or corrupted index can never make the program delete a file elsewhere on the machine.
#include <filesystem>

namespace tvl::files {

// True when `path`, made absolute with its existing links resolved, lies strictly inside `folder`
// (also resolved). A path that cannot be resolved counts as outside.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tvl::files
