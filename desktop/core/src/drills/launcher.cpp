/*
 * Takes a practice drill from an idle client to a running game and on to a report, one pass per
 * call of launch_practice. A pass copies the launch state under the lock, reads the client and the
 * game without it, lets launch_step decide from those readings, carries out the chosen action and
 * writes the new state only if the old one still stands. While a runner exists, the same call also
 * feeds it a live frame; when runner_step returns true, finish_drill takes the runner out, writes
 * its report and uploads it.
 */
#include "drills/launcher.hpp"

#include "api/api.hpp"
#include "drills/commands.hpp"
#include "drills/report.hpp"
#include "drills/upload.hpp"
#include "league/live_client.hpp"
#include "league/phase.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::drills {

namespace {

using S = Launch::State;

// Whole seconds spent in one state. The first two are compared with <=, so 29 still passes and 30
// fails; the last two with >=, so 240 and 21 already count.
constexpr std::uint64_t kCreateLimitS = 29;
constexpr std::uint64_t kChampSelectLimitS = 29;
constexpr std::uint64_t kLoadLimitS = 240;
constexpr std::uint64_t kClosedAfterS = 21;

constexpr const char* kInGame = "Você está em partida. O treino espera ela acabar.";
constexpr const char* kInQueue = "Você está na fila. Sai da fila pra treinar.";
constexpr const char* kInChampSelect = "Você está na seleção de campeões.";
constexpr const char* kEndingGame = "Fechando a última partida, um instante.";
constexpr const char* kNoClient = "Abre o cliente do League primeiro.";
constexpr const char* kNoLobby = "O cliente não abriu o Modo de Treino.";
constexpr const char* kNoChampSelect = "A seleção de campeão não começou.";
constexpr const char* kNotLoaded = "O jogo não carregou.";
constexpr const char* kClosedEarly = "O jogo fechou antes de carregar.";

using P = league::Phase;

bool phase_in(P phase, std::initializer_list<P> set) {
  for (auto p : set)
    if (phase == p) return true;
  return false;
}

// Walks object keys only: "/gameConfig/queueId" looks up gameConfig, then queueId. A missing key
// or a non-object on the way gives none; array indexes and escapes are not handled.
std::optional<std::int64_t> int_at(const json::Json& j, const char* pointer) {
  const json::Json* at = &j;
  std::string_view rest = pointer;
  while (!rest.empty()) {
    rest.remove_prefix(1);
    auto cut = rest.find('/');
    auto key = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
    if (!at->is_object()) return std::nullopt;
    auto it = at->find(key);
    if (it == at->end()) return std::nullopt;
    at = &*it;
  }
  return json::as_i64(*at);
}

std::int64_t wall_ms(runtime::Clock& clock) { return std::max<std::int64_t>(clock.unix_millis(), 0); }

// GET on the game's Live Client Data API; the status and body, or none.
runtime::Task<std::optional<net::Response>> live_get(DrillsService& service, std::string path) {
  auto answer = co_await league::local_get(service.loopback(), service.config().live_base, std::move(path));
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

// Writes `next` only while `launch` still holds the state the step started from, so a cancel (or
// a new start) during the step's requests is never undone by it.
void set_launch_if(DrillsService& service, const std::optional<Launch>& from, runtime::Instant from_since,
                   const Launch& next) {
  auto s = lock_drills(service);
  if (s->launch != from || s->launch_since != from_since) return;
  // An unchanged state keeps its launch_since, so repeated passes add up towards the time limit
  // instead of starting it over.
  if (from && *from == next) return;
  s->launch = next;
  s->launch_since = service.clock().steady();
}

// The time is compared too, since a cancel followed by a new start can bring back an equal state
// with a later launch_since.
bool still_at(DrillsService& service, const std::optional<Launch>& from, runtime::Instant from_since) {
  auto s = lock_drills(service);
  return s->launch == from && s->launch_since == from_since;
}

void log_step_failure(const DrillsClientError& e) {
  log::warn(log::kDrillsServiceTarget, "practice launch step failed", {{"error", drills_client_error_text(e)}});
}

runtime::Task<void> lock_champion(const DrillsClient& client, std::optional<std::uint64_t> champion) {
  if (!champion) co_return;
  auto session = co_await drills_lcu_request(client, "GET", "/lol-champ-select/v1/session");
  if (!session) {
    log_step_failure(session.error());
    co_return;
  }
  if (!*session) co_return;
  auto custom = (*session)->is_object() ? (*session)->find("isCustomGame") : (*session)->end();
  // The pick goes ahead only when isCustomGame is a boolean true, so a missing or odd field never
  // locks a champion in another kind of game.
  if (!(*session)->is_object() || custom == (*session)->end() || !custom->is_boolean() || !custom->get<bool>()) {
    log_step_failure({DrillsClientError::Kind::NotAllowed, "champ select is not a custom game", 0});
    co_return;
  }
  auto action = open_pick_action(**session);
  if (!action) co_return;
  json::Json body{{"championId", *champion}, {"completed", true}};
  auto r = co_await drills_lcu_request(client, "PATCH", "/lol-champ-select/v1/session/actions/" + std::to_string(*action),
                                       std::move(body));
  if (!r) log_step_failure(r.error());
}

runtime::Task<void> perform(const DrillsClient& client, LaunchAction action, std::optional<std::uint64_t> champion) {
  // Starts as a success, so the cases that do not assign it log nothing here. A failed request is
  // only logged: the next pass decides again from fresh readings, and the limits in launch_step
  // end the attempt.
  std::expected<std::optional<json::Json>, DrillsClientError> r = std::optional<json::Json>{};
  switch (action) {
    case LaunchAction::LeaveLobby: r = co_await drills_lcu_request(client, "DELETE", "/lol-lobby/v2/lobby"); break;
    case LaunchAction::CreateLobby: r = co_await drills_lcu_request(client, "POST", "/lol-lobby/v2/lobby", lobby_body()); break;
    case LaunchAction::StartChampSelect:
      r = co_await drills_lcu_request(client, "POST", "/lol-lobby/v1/lobby/custom/start-champ-select",
                                      json::Json::object());
      break;
    case LaunchAction::LockChampion: co_await lock_champion(client, champion); break;
    case LaunchAction::NoAction: break;
  }
  if (!r) log_step_failure(r.error());
}

runtime::Task<void> launch_step_pass(std::shared_ptr<DrillsService> service) {
  auto& clock = service->clock();
  std::optional<Launch> from;
  runtime::Instant since{};
  std::optional<std::uint64_t> champion;
  bool leave = false;
  {
    auto s = lock_drills(*service);
    if (!s->launch || s->launch->state == S::InDrill || s->launch->state == S::Failed) co_return;
    auto now = clock.steady();
    if (s->last_step && now - *s->last_step < kLaunchStepPeriod) co_return;
    // Stamped before the first request, so another pass that starts while this one waits is held
    // off until the period has run from here.
    s->last_step = now;
    from = s->launch;
    since = s->launch_since;
    champion = s->champion_id;
    leave = s->leave_confirmed;
  }
  auto client = co_await drills_client(service->config().client);
  if (!client) {
    set_launch_if(*service, from, since, Launch::of(S::Failed, kNoClient));
    co_return;
  }
  LaunchInputs in;
  in.leaveConfirmed = leave;
  if (auto phase = co_await drills_lcu_request(*client, "GET", "/lol-gameflow/v1/gameflow-phase");
      phase && *phase && (*phase)->is_string())
    in.phase = (*phase)->get<std::string>();
  if (auto lobby = co_await drills_lcu_request(*client, "GET", "/lol-lobby/v2/lobby"); lobby && *lobby)
    in.lobbyQueue = int_at(**lobby, "/gameConfig/queueId");
  if (auto stats = co_await live_get(*service, std::string(league::kGameStatsPath)))
    in.gameLive = stats->status >= 200 && stats->status <= 299;
  // Taken after the reads, so their time counts too. Partial seconds are cut off: 29.9 s counts as
  // 29.
  auto elapsed = clock.steady() - since;
  in.secondsInState =
      elapsed.count() > 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) : 0;
  auto decision = launch_step(*from, in);
  // A cancel while the reads were out: send nothing, so no lobby is made and no champion locked.
  if (!still_at(*service, from, since)) co_return;
  co_await perform(*client, decision.action, champion);
  // A cancel can still land during the request above, so the state is compared once more before it
  // is written.
  set_launch_if(*service, from, since, decision.next);
}

runtime::Task<void> finish_drill(std::shared_ptr<DrillsService> service, std::shared_ptr<api::Api> api) {
  auto ended = wall_ms(service->clock());
  std::optional<json::Json> report;
  std::string id;
  {
    auto s = lock_drills(*service);
    if (!s->runner) co_return;
    // Moving the runner out under the lock makes this call its only owner; a second finish finds
    // none and returns.
    auto runner = std::move(*s->runner);
    s->runner.reset();
    id = new_client_session_id();
    auto session = build_session(runner, id, ended, tz_name());
    s->result = json::Json{{"shown", drill_result(runner)}, {"stored", nullptr}};
    s->result_session = id;
    // Without a session the result is still shown, but no file is written and nothing is uploaded.
    if (session) report = session_json(*session);
  }
  if (!report) co_return;
  auto file = report_path(*service, id);
  // The lambda gets its own copy, as the report is needed again for the upload. The write runs
  // after the lock is released.
  auto work = runtime::blocking([file, r = *report] { return write_report(file, r); });
  bool written = co_await std::move(work);
  if (!written)
    log::warn(log::kDrillsServiceTarget, "drill report not saved, kept for the next pass", {{"session", id}});
  if (!api) {
    // With no api there is no upload: a written file stays on disk, and a report that could not be
    // written is kept in memory.
    if (!written) lock_drills(*service)->unsaved.push_back({id, *report});
    co_return;
  }
  // The upload is tried even when the write failed; settle_unsaved_report then gets the report
  // together with the outcome.
  auto outcome = co_await upload_drill_session(service, api, file, *report);
  if (!written) co_await settle_unsaved_report(service, {id, std::move(*report)}, outcome);
}

}  // namespace

LaunchDecision launch_step(const Launch& cur, const LaunchInputs& in) {
  const auto p = league::phase_from(in.phase);
  const bool no_lobby = !in.lobbyQueue;
  const bool practice = in.lobbyQueue == kPracticeQueue;
  const auto t = in.secondsInState;
  switch (cur.state) {
    // Blocked and ConfirmLeave are judged afresh like Idle, so the launch goes on by itself once
    // the game, queue or lobby that held it is gone.
    case S::Idle:
    case S::Blocked:
    case S::ConfirmLeave:
      if (phase_in(p, {P::GameStart, P::Reconnect, P::InProgress})) return {Launch::of(S::Blocked, kInGame), LaunchAction::NoAction};
      if (phase_in(p, {P::ReadyCheck, P::Matchmaking})) return {Launch::of(S::Blocked, kInQueue), LaunchAction::NoAction};
      if (p == P::ChampSelect) return {Launch::of(S::Blocked, kInChampSelect), LaunchAction::NoAction};
      if (phase_in(p, {P::PreEndOfGame, P::WaitingForStats})) return {Launch::of(S::Blocked, kEndingGame), LaunchAction::NoAction};
      if (no_lobby) return {Launch::of(S::CreatingLobby), LaunchAction::CreateLobby};
      if (practice) return {Launch::of(S::ChampSelect), LaunchAction::StartChampSelect};
      // Only the leave is sent now. CreatingLobby then waits while the old lobby is still reported
      // and sends the create once there is none.
      if (in.leaveConfirmed) return {Launch::of(S::CreatingLobby), LaunchAction::LeaveLobby};
      return {Launch::of(S::ConfirmLeave), LaunchAction::NoAction};
    case S::CreatingLobby:
      // Tested before the time, so a practice lobby that turns up late is still taken.
      if (practice) return {Launch::of(S::ChampSelect), LaunchAction::StartChampSelect};
      if (no_lobby && t <= kCreateLimitS) return {Launch::of(S::CreatingLobby), LaunchAction::CreateLobby};
      if (!no_lobby && t <= kCreateLimitS) return {Launch::of(S::CreatingLobby), LaunchAction::NoAction};
      return {Launch::of(S::Failed, kNoLobby), LaunchAction::NoAction};
    case S::ChampSelect:
      // An open champ select has no time limit here. In the Lobby phase the start is sent again on
      // each pass up to 29 s.
      if (p == P::ChampSelect) return {Launch::of(S::ChampSelect), LaunchAction::LockChampion};
      if (phase_in(p, {P::GameStart, P::InProgress})) return {Launch::of(S::Loading), LaunchAction::NoAction};
      if (p == P::Lobby && t < kChampSelectLimitS + 1) return {Launch::of(S::ChampSelect), LaunchAction::StartChampSelect};
      if (t <= kChampSelectLimitS) return {Launch::of(S::ChampSelect), LaunchAction::NoAction};
      return {Launch::of(S::Failed, kNoChampSelect), LaunchAction::NoAction};
    case S::Loading:
      // A live game wins over both limits, even at 240 s. A phase that looks closed is tolerated
      // at first: at 20 s the state stays Loading, at 21 s it fails.
      if (in.gameLive) return {Launch::of(S::InDrill), LaunchAction::NoAction};
      if (t >= kLoadLimitS) return {Launch::of(S::Failed, kNotLoaded), LaunchAction::NoAction};
      if (phase_in(p, {P::None, P::Lobby, P::EndOfGame}) && t >= kClosedAfterS)
        return {Launch::of(S::Failed, kClosedEarly), LaunchAction::NoAction};
      return {Launch::of(S::Loading), LaunchAction::NoAction};
    case S::InDrill: return {cur, LaunchAction::NoAction};
    case S::Failed: return {cur, LaunchAction::NoAction};
  }
  return {cur, LaunchAction::NoAction};
}

json::Json lobby_body() {
  // launch_step recognises the practice lobby by this same queue id, so both must use one
  // constant.
  return json::Json{{"queueId", kPracticeQueue},
                    {"isCustom", true},
                    {"customGameLobby",
                     {{"configuration",
                       {{"gameMode", "PRACTICETOOL"},
                        {"gameMutator", ""},
                        {"gameServerRegion", ""},
                        {"mapId", 11},
                        {"mutators", {{"id", 1}}},
                        {"spectatorPolicy", "AllAllowed"},
                        {"teamSize", 5}}},
                      {"lobbyName", "Tovrel treino"},
                      {"lobbyPassword", ""}}}};
}

// Each turn is a list of actions, and the first unfinished pick of the local player is taken. For
// cell 3, a ban by cell 3, a completed pick by cell 3 and a pick by cell 4 are all passed over.
std::optional<std::int64_t> open_pick_action(const json::Json& session) {
  if (!session.is_object()) return std::nullopt;
  auto cell = int_at(session, "/localPlayerCellId");
  auto actions = session.find("actions");
  if (!cell || actions == session.end() || !actions->is_array()) return std::nullopt;
  for (const auto& turn : *actions) {
    if (!turn.is_array()) continue;
    for (const auto& a : turn) {
      if (!a.is_object()) continue;
      // `cell` holds a value by now, so an action without an actorCellId cannot match.
      if (int_at(a, "/actorCellId") != cell) continue;
      auto done = a.find("completed");
      if (done == a.end() || !done->is_boolean() || done->get<bool>()) continue;
      auto type = a.find("type");
      if (type == a.end() || !type->is_string() || type->get<std::string>() != "pick") continue;
      if (auto id = int_at(a, "/id")) return id;
    }
  }
  return std::nullopt;
}

runtime::Task<void> launch_practice(std::shared_ptr<DrillsService> service, std::shared_ptr<api::Api> api) {
  co_await launch_step_pass(service);
  // The lock is a temporary that ends with this condition, so it is not held across the awaits
  // below.
  if (!lock_drills(*service)->runner) co_return;
  std::optional<LiveFrame> frame;
  if (auto all = co_await live_get(*service, std::string(league::kAllGameDataPath));
      all && all->status >= 200 && all->status <= 299)
    if (auto parsed = json::parse(all->body)) frame = live_frame_from(*parsed);
  // Runs even when no frame could be read, so the runner is stepped with an empty one instead of
  // being skipped.
  if (!runner_step(*service, wall_ms(service->clock()), frame)) co_return;
  co_await finish_drill(service, api);
}

}  // namespace tvl::drills
