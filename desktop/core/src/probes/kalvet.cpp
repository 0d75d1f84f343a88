#include "probes/kalvet.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/private_folder.hpp"
#include "json/json.hpp"
#include "json/record.hpp"
#include "league/lcu_client.hpp"
#include "league/locate.hpp"
#include "league/phase.hpp"
#include "sync/lcu_host.hpp"
#include "sync/queue.hpp"
#include "sync/steps.hpp"
#include "text/decimal.hpp"

namespace tvl::probes {

namespace {

namespace fs = std::filesystem;
using runtime::Task;

// Decimal digits with one optional leading '+'; anything else, or too large, gives 300.
std::uint64_t parse_limit(const char* arg) {
  return text::unsigned_decimal64(arg ? arg : "").value_or(300);
}

// Passes every request to the League client and notes the two POSTs that change its state.
class ProbeClient : public sync::LcuSyncClient {
 public:
  using LcuSyncClient::LcuSyncClient;
  std::vector<std::string> posts;

  Task<sync::ClientResult<void>> create_replay_metadata(const sync::MatchSummary& game) override {
    posts.push_back("POST metadata create " + std::to_string(game.game_id));
    auto r = co_await LcuSyncClient::create_replay_metadata(game);
    co_return r;
  }
  Task<sync::ClientResult<void>> request_replay_download(std::int64_t game_id) override {
    posts.push_back("POST download " + std::to_string(game_id));
    auto r = co_await LcuSyncClient::request_replay_download(game_id);
    co_return r;
  }
  // The probe never waits for an account: an account counts as present.
  Task<bool> account_ready() override { co_return true; }
};

// Stands in for the site: prints each claim and copies the replay into the out folder.
class LocalSite : public sync::SyncSite {
 public:
  LocalSite(fs::path out, std::ostream& report) : out_(std::move(out)), report_(report) {}
  std::uint32_t uploads = 0;

  Task<std::expected<api::Ticket, api::ApiError>> claim(const api::ReplayUpload& u) override {
    report_ << "claim " << u.platform_id << " " << u.game_id << " " << u.size_bytes << " bytes sha256=" << u.sha256
            << "\n"
            << std::flush;
    co_return api::Ticket{api::TicketUpload{link(u.platform_id, u.game_id)}};
  }
  Task<std::expected<void, api::ApiError>> upload(std::string url, fs::path file, std::optional<std::uint64_t>) override {
    co_return local_upload(url, file);
  }
  Task<std::expected<std::string, api::ApiError>> finish(std::string platform_id, std::int64_t game_id) override {
    co_return link(platform_id, game_id);
  }

 private:
  static std::string link(std::string_view platform, std::int64_t game_id) {
    return "local://" + std::string(platform) + "_" + std::to_string(game_id);
  }

  std::expected<void, api::ApiError> local_upload(std::string_view url, const fs::path& file) {
    ++uploads;
    while (url.starts_with("local://")) url.remove_prefix(8);
    // The name came from the client's platform id: only a plain name inside the out folder.
    auto target = sync::join_inside(out_, std::string(url) + ".rofl");
    if (!target) return std::unexpected(api::ApiError::unreachable("invalid file name"));
    std::error_code ec;
    fs::copy_file(file, *target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(api::ApiError::unreachable(io_kind(ec)));
    return {};
  }

  static std::string io_kind(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory) return "entity not found";
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system)
      return "permission denied";
    if (ec == std::errc::no_space_on_device) return "no storage space";
    return "uncategorized error";
  }

  fs::path out_;
  std::ostream& report_;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The newest ranked game of the client's last 20, or none.
Task<std::optional<sync::MatchSummary>> newest_ranked(ProbeClient& probe) {
  auto recent = co_await probe.recent_matches(20);
  if (recent)
    for (auto& m : *recent)
      if (sync::ranked_queue(m.queue_id)) co_return m;
  co_return std::nullopt;
}

// The report line: the POSTs made, the times, the job's state and the uploads.
std::string report_line(const ProbeClient& probe, const LocalSite& site, const sync::SyncState& queue, double total_s,
                        std::optional<double> to_local) {
  json::OrderedJson report = json::OrderedJson::object();
  report["posts"] = probe.posts;
  report["seconds"] = total_s;
  report["secondsToLocal"] = to_local ? json::OrderedJson(*to_local) : json::OrderedJson(nullptr);
  // The state's own members in byte order.
  report["state"] = json::parse(json::write_compact(json::encode(queue.jobs.front().state))).value();
  report["uploads"] = site.uploads;
  return json::write_compact(report);
}

// Finds the newest ranked game and queues it as the pipeline would; false, with its line on
// `err`, when there is none or the pipeline would not take it.
Task<bool> queue_newest_ranked(ProbeClient& probe, sync::SyncState& queue, runtime::Clock& clock, std::ostream& out,
                               std::ostream& err) {
  auto chosen = co_await newest_ranked(probe);
  if (!chosen) {
    err << "no ranked game in the last 20\n";
    co_return false;
  }
  out << "newest ranked: " << chosen->platform_id << " " << chosen->game_id << " queue " << chosen->queue_id << "\n"
      << std::flush;
  if (!sync::queue_match(queue, *chosen, clock.unix_seconds())) {
    // A ranked queue with another game type: nothing the pipeline would take.
    err << "newest ranked game is not a matchmade game\n";
    co_return false;
  }
  co_return true;
}

// The pipeline's gate as the game flow stands: held back while a match is on.
Task<sync::SyncGate> current_gate(ProbeClient& probe) {
  auto phase = co_await probe.gameflow_phase();
  co_return phase && league::in_match(league::phase_from(*phase)) ? sync::SyncGate::InMatch : sync::SyncGate::Free;
}

bool replay_is_local(const sync::Job& job) {
  return std::holds_alternative<sync::state::Local>(job.state) || std::holds_alternative<sync::state::Done>(job.state);
}

// The wait before the next pass: until the job's next try, within 1 to 10 s, and 1 s when that
// is less than 2 s away.
std::chrono::seconds next_wait(const sync::Job& job, std::int64_t now) {
  auto d = std::clamp<std::int64_t>(job.next_at - now, 1, 10);
  if (job.next_at - now < 2) d = 1;
  return std::chrono::seconds(d);
}

// Runs the replay passes on the queued game until it is sent or failed, or `limit_s` seconds
// from `start` are up; answers the seconds it took the replay to be local, none when it never was.
Task<std::optional<double>> follow_replay(runtime::Clock& clock, ProbeClient& probe, LocalSite& site,
                                          sync::SyncState& queue, std::uint64_t limit_s,
                                          runtime::Instant start) {
  std::optional<double> to_local;
  for (;;) {
    if (static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(clock.steady() - start).count()) >=
        limit_s)
      break;
    const auto now = clock.unix_seconds();
    auto gate = co_await current_gate(probe);
    auto report = co_await sync::replay_pass(clock, probe, site, queue, now, gate, [] { return false; });
    const auto& job = queue.jobs.front();
    if (!to_local && replay_is_local(job)) to_local = seconds(clock.steady() - start);
    if (!report.sent_replays.empty() || !report.failed_jobs.empty()) break;
    co_await clock.sleep_for(next_wait(job, now));
  }
  co_return to_local;
}

}  // namespace

KalvetArgs parse_kalvet_args(const std::vector<std::string>& argv) {
  KalvetArgs args;
  if (argv.size() > 1) args.out = argv[1];
  args.limit_s = parse_limit(argv.size() > 2 ? argv[2].c_str() : nullptr);
  return args;
}

Task<int> run_kalvet(league::Locator& locator, std::string local_root, KalvetArgs args, runtime::Clock& clock,
                     std::ostream& out, std::ostream& err) {
  if (auto ec = files::make_private_folders(args.out)) {
    err << "out dir " << args.out.string() << ": " << ec.message() << "\n";
    co_return 1;
  }
  auto connect = runtime::blocking([&locator, &local_root] { return league::lcu_connect(locator, local_root); });
  auto client = co_await std::move(connect);
  if (!client) {
    err << league::lcu_error_text(client.error()) << "\n";
    co_return 2;
  }
  ProbeClient probe(*client);
  auto phase = co_await probe.gameflow_phase();
  out << "phase " << (phase ? *phase : std::string()) << "\n";
  sync::SyncState queue;
  if (!co_await queue_newest_ranked(probe, queue, clock, out, err)) co_return 3;

  LocalSite site(args.out, out);
  const auto start = clock.steady();
  auto to_local = co_await follow_replay(clock, probe, site, queue, args.limit_s, start);
  out << report_line(probe, site, queue, seconds(clock.steady() - start), to_local) << "\n";
  co_return 0;
}

}  // namespace tvl::probes
