#pragma once
// Set by the updater just before it hands over to the update applier, cleared when starting the
// install fails. While it is set the program counts a game as in progress and starts no new work.
#include <atomic>

namespace tvl::updater {

inline std::atomic<bool> update_installing{false};

}  // namespace tvl::updater
