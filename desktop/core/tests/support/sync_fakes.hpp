/*
 * Stands in for the League client, the site and the application around the sync loop, so the sync
 * steps run without any of them. Tests set public fields as scripted answers, run a step, then
 * read the counters and lists the calls left behind. The client changes its own metadata and
 * folder when a replay is created or downloaded, while the site's upload waits on the clock it was
 * given. The loop host mostly stores what it is told. No field is guarded by a lock.
 */
#pragma once
// A League client and a site for the sync tests: scripted answers, recorded requests, and an
// upload that takes virtual time so a match can start while it runs.
#include <deque>
#include <map>

#include "runtime/clock.hpp"
#include "sync/hosts.hpp"
#include "sync/loop.hpp"

namespace tvl::sync::test {

// The values go in by position, so they must follow the order of MatchSummary's fields. Only the
// id and the platform differ between games made here.
inline MatchSummary ranked_game(std::int64_t id, std::string platform = "BR1") {
  return {id, 420, std::move(platform), 1'700'000'000'000, 1834, "MATCHED_GAME", "14.3.555.1"};
}

// A replay's state lives in `metadata` and moves with the posts: no entry, "download" after a
// create, "watch" after a download. Neither post checks the state before it, so a test may ask for
// a download without a create.
class FakeClient : public LoopClient {
 public:
  std::filesystem::path folder;
  ClientResult<std::string> phase = std::string("None");
  std::vector<MatchSummary> history;
  std::map<std::int64_t, ClientResult<std::optional<ReplayMetadata>>> metadata;  // missing: none
  ClientResult<void> create_answer{};
  ClientResult<void> download_answer{};
  ClientResult<std::optional<std::string>> puuid = std::optional<std::string>("p-1");
  ClientResult<std::optional<GamePair>> session = std::optional<GamePair>{};
  ClientResult<std::optional<json::Json>> eog = std::optional<json::Json>{};
  ClientResult<std::optional<json::Json>> version = std::optional<json::Json>{};
  std::vector<std::string> posts;
  int puuid_asks = 0;
  std::vector<std::uint32_t> pages_asked;
  // Once asked to download, the client offers "watch" and writes the file.
  bool download_writes_file = true;

  runtime::Task<ClientResult<std::string>> gameflow_phase() override { co_return phase; }
  runtime::Task<ClientResult<std::vector<MatchSummary>>> recent_matches(std::uint32_t count) override {
    // The smaller of `count` and the history's size keeps the end iterator in range: 20 asked of 3
    // games gives 3, from the front of the list.
    co_return std::vector<MatchSummary>(history.begin(), history.begin() + std::min<std::size_t>(count, history.size()));
  }
  runtime::Task<std::optional<MatchSummary>> match_by_id(std::int64_t id) override {
    for (auto& m : history)
      if (m.game_id == id) co_return m;
    co_return std::nullopt;
  }
  runtime::Task<ClientResult<std::optional<ReplayMetadata>>> replay_metadata(std::int64_t id) override {
    auto it = metadata.find(id);
    // An id without an entry gives a successful answer that holds nothing, which is not an error.
    // A test scripts an error by storing it under the id.
    if (it == metadata.end()) co_return std::optional<ReplayMetadata>{};
    co_return it->second;
  }
  runtime::Task<ClientResult<void>> create_replay_metadata(const MatchSummary& game) override {
    // Recorded before the answer is looked at, so a refused request shows in `posts` too.
    posts.push_back("create " + std::to_string(game.game_id));
    // An accepted create takes effect at once: the next replay_metadata for this id answers
    // "download". A refused one leaves the map as it was.
    if (create_answer) metadata[game.game_id] = std::optional<ReplayMetadata>(ReplayMetadata{"download", 0});
    co_return create_answer;
  }
  runtime::Task<ClientResult<void>> request_replay_download(std::int64_t id) override {
    posts.push_back("download " + std::to_string(id));
    // With download_writes_file off, the request is still accepted, but the metadata does not move
    // and no file appears.
    if (download_answer && download_writes_file) {
      metadata[id] = std::optional<ReplayMetadata>(ReplayMetadata{"watch", 1});
      // The file name needs the platform, which comes from the history, so a game missing there
      // turns to "watch" without a file. Game 7 on BR1 becomes BR1-7.rofl.
      for (auto& m : history)
        if (m.game_id == id) write_file(folder / (m.platform_id + "-" + std::to_string(id) + ".rofl"), 3000);
    }
    co_return download_answer;
  }
  runtime::Task<ClientResult<std::string>> replays_folder() override { co_return folder.string(); }
  runtime::Task<ClientResult<std::optional<GamePair>>> game_session() override { co_return session; }
  runtime::Task<ClientResult<std::optional<std::string>>> current_puuid() override {
    ++puuid_asks;
    co_return puuid;
  }
  runtime::Task<ClientResult<std::optional<json::Json>>> end_of_game_block() override { co_return eog; }
  runtime::Task<ClientResult<std::optional<json::Json>>> game_version() override { co_return version; }
  runtime::Task<ClientResult<std::optional<json::Json>>> id_token() override {
    co_return std::optional<json::Json>(json::Json{{"token", "a.b.c"}});
  }
  runtime::Task<ClientResult<std::vector<MatchSummary>>> history_page(std::uint32_t begin, std::uint32_t end) override {
    pages_asked.push_back(begin);
    std::vector<MatchSummary> out;
    // `end` is exclusive and the history may cut the page short: 20 to 40 over 25 games gives 5. A
    // start past the last game gives an empty page, not an error.
    for (auto i = begin; i < end && i < history.size(); ++i) out.push_back(history[i]);
    co_return out;
  }

  static void write_file(const std::filesystem::path& p, std::size_t size);
};

class FakeSite : public SyncSite {
 public:
  explicit FakeSite(runtime::Clock& clock) : clock_(clock) {}

  // Answers of the claim, taken in order; the last stays.
  std::deque<std::expected<api::Ticket, api::ApiError>> claims{api::Ticket{api::TicketUpload{"https://storage/x"}}};
  std::expected<void, api::ApiError> upload_answer{};
  std::expected<std::string, api::ApiError> finish_answer = std::string("https://site/match/BR1_1");
  runtime::Duration upload_takes = std::chrono::seconds(4);
  int claim_calls = 0, upload_calls = 0, uploads_finished = 0, finish_calls = 0;
  std::optional<std::uint64_t> last_pace;

  runtime::Task<std::expected<api::Ticket, api::ApiError>> claim(const api::ReplayUpload&) override {
    ++claim_calls;
    // Copied before the pop, which destroys the front. With answers A and B, three claims get A,
    // B, B. The deque must hold at least one answer, as front() on an empty one is undefined.
    auto answer = claims.front();
    if (claims.size() > 1) claims.pop_front();
    co_return answer;
  }
  runtime::Task<std::expected<void, api::ApiError>> upload(std::string, std::filesystem::path,
                                                          std::optional<std::uint64_t> pace) override {
    // This count rises before the wait and uploads_finished after it, so the two differ while an
    // upload is under way. An upload answered with an error still counts as finished.
    ++upload_calls;
    last_pace = pace;
    co_await clock_.sleep_for(upload_takes);
    ++uploads_finished;
    co_return upload_answer;
  }
  runtime::Task<std::expected<std::string, api::ApiError>> finish(std::string, std::int64_t) override {
    ++finish_calls;
    co_return finish_answer;
  }

 private:
  // Not owned: the clock must outlive the site and any upload waiting on it. In SyncRig the loop
  // is declared before the site, which keeps that order.
  runtime::Clock& clock_;
};

// The application side of the sync loop: records what the loop shows and starts; the client it
// connects is the subclass's.
class RecordingLoopHost : public LoopHost {
 public:
  bool league_running = true;
  bool signed_in_ = true;
  SyncGate activity = SyncGate::Free;
  std::string state_text;
  std::vector<std::string> client_lines;
  int detection_reports = 0, changes = 0, proofs = 0;
  bool held = false;
  std::optional<std::string> verified, last_match;

  bool client_process_running() override { return league_running; }
  void note_client_line(std::string line) override { client_lines.push_back(std::move(line)); }
  void set_client_state(std::string text) override { state_text = std::move(text); }
  std::string client_state() override { return state_text; }
  void start_detection_report(std::string) override { ++detection_reports; }
  bool signed_in() override { return signed_in_; }
  SyncGate game_activity() override { return activity; }
  runtime::Task<ProofOutcome> prove_account(std::string) override {
    ++proofs;
    co_return proof::Verified{{"ana#BR1", "BR1", false}};
  }
  runtime::Task<void> reload_me_and_home() override { co_return; }
  // std::exchange stores the new value and returns the old one, so the answer is true only on a
  // change. `id` goes in as an lvalue, so it is copied and still whole for the comparison.
  bool set_verified_account(std::optional<std::string> id) override { return std::exchange(verified, id) != id; }
  // Only the flag is kept and compared: a new time with the same `h` answers false.
  bool set_schedule_status(bool h, std::optional<std::int64_t>) override { return std::exchange(held, h) != h; }
  void set_syncing(bool) override {}
  void set_last_sync(std::int64_t) override {}
  void set_busy_until(std::int64_t) override {}
  void set_last_match(std::string link) override { last_match = std::move(link); }
  void emit_changed() override { ++changes; }
  void keep_jobs(const SyncState&) override {}
  void after_replays_sent() override {}
  void start_refresh_home() override {}
};

}  // namespace tvl::sync::test
