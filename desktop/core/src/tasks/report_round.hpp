#pragma once
// The report round of the post-game task: at most every 600 s, the three oldest pending capture
// outcomes of `recording-reports.json` go to the site's diagnostics endpoint, one after the
// other; a report the site refused ends the round and stays for the next.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace tvl::api {
class Api;
}

namespace tvl::tasks {

inline constexpr std::int64_t kReportRoundS = 600;

// The time of the last round, kept for the whole process.
struct ReportRound {
  std::int64_t last_round_s = 0;
};

// Runs one round unless the last one was less than 600 s ago, nothing is pending or a game is in
// progress. Holds the outcome file lock only around loads and saves, never across a send.
runtime::Task<void> run_report_round(api::Api& api, const std::filesystem::path& outbox_file, ReportRound& round,
                                     runtime::Clock& clock, std::function<bool()> in_game);

}  // namespace tvl::tasks
