#pragma once

namespace tvl::log {

// Replaces the default termination handler: an uncaught exception or std::terminate is logged
// as the error event "panic" (target tvl_desktop::app, field `panic`) before the process aborts;
// nothing is printed to the error stream.
void install_panic_hook();

}  // namespace tvl::log
