#pragma once
// The replay pipeline: one step of one replay job (ask the client to know and download the
// replay, find and hash the file, then claim, store and finish it at the site).
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/clock.hpp"
#include "sync/hosts.hpp"

namespace tvl::sync {

namespace outcome {
struct Refused {
  std::string reason;
};
struct Failed {
  api::ApiError error;
};
struct Stopped {};
struct Done {
  std::string match_url;
};
}  // namespace outcome
// The site side of one replay job.
using SiteOutcome = std::variant<outcome::Refused, outcome::Failed, outcome::Stopped, outcome::Done>;

// Answers true when the storage upload must give way to a game.
using StopCheck = std::function<bool()>;

// Whether a job's `nextAt` has come: also when it lies further ahead than any wait the steps set
// (its try's back-off, a step's own wait, or the hour of the download limit while that holds),
// since the wall clock has then been turned back after it was set.
bool job_due(const Job& job, const std::vector<std::int64_t>& downloads, std::int64_t now);

// What a site error does to a job: a wait, a counted try or a failure.
void on_site_error(Job& job, std::int64_t now, const api::ApiError& error);

// Claims, stores (checking the stop every 250 ms) and finishes one replay file; measures the
// upload speed of an unpaced upload into `up_bps`.
runtime::Task<SiteOutcome> upload_replay(runtime::Clock& clock, SyncSite& site, const api::ReplayUpload& upload,
                                         std::filesystem::path file, std::optional<std::uint64_t> pace_bps,
                                         const StopCheck& stop, runtime::Instant started, std::uint64_t& up_bps,
                                         std::uint64_t size);

// The pace of an upload during the loading screen, from the measured speed.
std::uint64_t loading_screen_pace(std::uint64_t up_bps);

// The inputs of one step that the pass shares between jobs.
struct StepInputs {
  runtime::Clock& clock;
  SyncClient& client;
  SyncSite& site;
  std::string phase;
  std::int64_t now = 0;
  SyncGate gate = SyncGate::Free;
  StopCheck stop;
};

// Advances one job by one step; everything it decides is written into the job (and, for a
// download request, into `downloads`).
runtime::Task<void> replay_step(const StepInputs& in, Job& job, std::vector<std::int64_t>& downloads,
                                std::uint64_t& up_bps);

}  // namespace tvl::sync
