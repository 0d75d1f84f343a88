#pragma once
// The log's minute timer: what a kind of line held back past its share of the minute is written
// when that minute ends, not only when the kind's next line comes.
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace tvl::app {

// Runs until cancelled: woken when a kind first holds a line back, it sleeps until that minute
// ends and writes the count.
runtime::Task<void> log_minutes(runtime::Clock& clock);

}  // namespace tvl::app
