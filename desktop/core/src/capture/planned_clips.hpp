#pragma once
// Whether every clip a recording's spans call for has been cut already, so a recording whose clips
// all exist is not cut again.
#include <string>
#include <vector>

#include "recordings/index.hpp"

namespace tvl::capture {

// `planned_ids` are the clip ids of the recording's clip plans, in plan order. True when there is
// no plan, or when each plan has a clip record of the same id whose file exists and is not empty.
// Reads file metadata only; blocking.
bool planned_clips_on_disk(const recordings::GameRecording& recording, const std::vector<std::string>& planned_ids);

}  // namespace tvl::capture
