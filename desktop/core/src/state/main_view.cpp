/*
 * Translates sync jobs into the flat records the pages draw, walking the job list from its end so
 * that the newest come first.
 */
#include "state/main_view.hpp"

namespace tvl::state {

namespace {
// The replay's life as the pages name it; a local replay is on its way to the site.
struct StateText {
  // std::visit needs an overload for every job state, so a new state without its text here fails
  // to compile.
  std::string operator()(const sync::state::Waiting&) const { return "waiting"; }
  std::string operator()(const sync::state::Downloading&) const { return "downloading"; }
  std::string operator()(const sync::state::Local&) const { return "uploading"; }
  std::string operator()(const sync::state::Done&) const { return "done"; }
  std::string operator()(const sync::state::Failed& f) const { return "failed: " + f.reason; }
  std::string operator()(const sync::state::Skipped&) const { return "skipped"; }
};
}  // namespace

JobView job_view(const sync::Job& job) {
  JobView v;
  v.gameId = job.game.game_id;
  v.platformId = job.game.platform_id;
  v.queueId = job.game.queue_id;
  v.state = std::visit(StateText{}, job.state);
  if (auto* done = std::get_if<sync::state::Done>(&job.state)) v.matchUrl = done->match_url;
  // The flag is passed on only while the job is active, so a finished job no longer asks for an
  // account.
  v.needsAccount = sync::is_active(job.state) && job.needs_account;
  return v;
}

std::vector<JobView> job_views(const sync::SyncState& state) {
  std::vector<JobView> out;
  // The limit counts jobs put out, not jobs looked at: of ten jobs with three skipped, seven are
  // shown.
  for (auto it = state.jobs.rbegin(); it != state.jobs.rend() && out.size() < kJobsShown; ++it) {
    if (std::holds_alternative<sync::state::Skipped>(it->state)) continue;
    out.push_back(job_view(*it));
  }
  return out;
}

}  // namespace tvl::state
