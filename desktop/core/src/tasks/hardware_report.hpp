#pragma once
// Tells the site what machine records the member's games, only when the report differs from the
// last one the site accepted; `hardware-report.json` keeps that report's identifying text and the
// machine id.
#include <filesystem>

#include "runtime/runtime.hpp"

namespace tvl::state {
struct App;
}  // namespace tvl::state

namespace tvl::tasks {

using state::App;

// Where the mark of the last accepted report is kept.
std::filesystem::path hardware_mark_file(const App& app);

// Silent while the client is in a game or its lobby queue, before the survey has run, or when the
// report is unchanged. Never fails: a refused send is logged and tried again by the next call.
runtime::Task<void> send_hardware_report(App& app);

}  // namespace tvl::tasks
