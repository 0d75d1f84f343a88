#pragma once
// The main view: the one object the pages draw everything from, and the sync jobs it lists.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "state/settings.hpp"
#include "state/status.hpp"
#include "sync/store.hpp"

namespace tvl::state {

// One sync job as the pages see it.
struct JobView {
  std::int64_t gameId = 0;
  std::string platformId;
  std::int64_t queueId = 0;
  std::string state;  // "waiting", "downloading", "uploading", "done", "failed: <reason>"
  std::optional<std::string> matchUrl;
  bool needsAccount = false;

  bool operator==(const JobView&) const = default;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("gameId", &JobView::gameId),     field("platformId", &JobView::platformId),
                      field("queueId", &JobView::queueId),   field("state", &JobView::state),
                      field("matchUrl", &JobView::matchUrl), field("needsAccount", &JobView::needsAccount)};
  }
};

// The list shows this many of the newest jobs.
inline constexpr std::size_t kJobsShown = 8;

// The newest jobs first, skipped ones left out, at most kJobsShown.
std::vector<JobView> job_views(const sync::SyncState& state);
JobView job_view(const sync::Job& job);

// How the home data's latest load went: "loading" until the first answer after sign-in, then
// "loaded", or "failed" with the failure's text (home data from before stays in the view).
struct HomeLoad {
  std::string state = "loading";     // "loading", "loaded" or "failed": set by the home load, reset by sign-out
  std::optional<std::string> error;  // the failure's text when it failed

  bool operator==(const HomeLoad&) const = default;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("state", &HomeLoad::state), field("error", &HomeLoad::error)};
  }
};

struct MainView {
  bool signedIn = false;
  std::optional<std::string> riotId;
  bool notLinked = false;
  std::string site;
  Settings settings;
  Status status;
  std::vector<JobView> jobs;
  std::optional<std::string> lastMatch;
  std::optional<json::Json> home;
  std::int64_t now = 0;
  HomeLoad homeLoad;

  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("signedIn", &MainView::signedIn),   field("riotId", &MainView::riotId),
                      field("notLinked", &MainView::notLinked), field("site", &MainView::site),
                      field("settings", &MainView::settings),   field("status", &MainView::status),
                      field("jobs", &MainView::jobs),           field("lastMatch", &MainView::lastMatch),
                      field("home", &MainView::home),           field("now", &MainView::now),
                      field("homeLoad", &MainView::homeLoad)};
  }
};

}  // namespace tvl::state
