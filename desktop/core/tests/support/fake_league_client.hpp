#pragma once
// A fake League client: a lockfile in an install folder, HTTPS on 127.0.0.1 with a test root on
// a free port, basic authentication, and scripted gameflow, summoner, match history and replay
// answers. Every request is recorded.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/fake_peer.hpp"
#include "support/test_ca.hpp"

namespace tvl::test {

class FakeLeagueClient {
 public:
  // Serves with `ca`'s leaf and writes "LeagueClient:<pid>:<port>:<token>:https" to
  // `install_dir`/lockfile (the folder is created).
  FakeLeagueClient(const TestCa& ca, std::filesystem::path install_dir, std::string token = "fake-lcu-token");

  std::uint16_t port() const { return peer_.port(); }
  std::string base() const { return peer_.url(); }
  const std::string& token() const { return token_; }
  const std::filesystem::path& lockfile() const { return lockfile_; }

  // Scripted answers; none answers 404.
  void set_phase(std::optional<std::string> phase);
  void set_session(std::optional<json::Json> session);
  void set_summoner(std::optional<json::Json> summoner);
  // Match-history records, newest first; served by begIndex/endIndex.
  void set_matches(std::vector<json::Json> games);
  // The single-game record of `game_id`.
  void set_game(std::int64_t game_id, json::Json record);
  // The replay metadata of `game_id`; a download request marks it downloaded and writes
  // "<platform_id>-<game_id>.rofl" into the replays folder when one is set.
  void set_replay(std::int64_t game_id, std::string platform_id, json::Json metadata);
  void set_replays_folder(std::optional<std::filesystem::path> folder);
  // The bytes a download of `game_id` writes, instead of the short default text (a replay big
  // enough for an upload that takes a while).
  void set_replay_content(std::int64_t game_id, std::string content);
  // Champion select. The session of "/lol-champ-select/v1/session" (none: 404); its actions' ids
  // accept the PATCH that hovers a champion.
  void set_champ_session(std::optional<json::Json> session);
  void set_champion_summary(std::optional<json::Json> summary);
  void set_pickable(std::vector<std::int64_t> ids);
  void set_bannable(std::vector<std::int64_t> ids);
  // The summoner's item sets document, served and replaced at its path.
  void set_item_sets(std::int64_t summoner_id, json::Json document);
  json::Json item_sets() const;
  // The rune pages: GET, POST (a new id from `next_page_id`), PUT and DELETE by id; the inventory's
  // "canAddCustomPage"; the current page set by PUT.
  void set_pages(json::Json pages, bool can_add, std::int64_t next_page_id = 1000);
  json::Json pages() const;
  std::optional<std::int64_t> current_page() const;
  // The lobby ({"gameConfig":{"queueId":...}}); none answers 404. A POST of a lobby makes one of
  // the posted queue unless `make_lobbies` is off; a DELETE removes it.
  void set_lobby(std::optional<json::Json> lobby);
  void set_make_lobbies(bool on);
  // The same as `set_champ_session`.
  void set_champ_select(std::optional<json::Json> session);
  // The owned-champions answer; none answers 404.
  void set_owned(std::optional<json::Json> owned);
  // Every request to `path` answers `status` from now on.
  void fail(const std::string& method, const std::string& path, int status);

  std::vector<net::ServerRequest> requests() const;
  std::vector<net::ServerRequest> requests_to(std::string_view path) const { return peer_.requests_to(path); }
  FakePeer& peer() { return peer_; }
  // Ends the server; calls then find nothing listening.
  void stop() { peer_.stop(); }

 private:
  using Answer = std::function<net::ServerResponse(const net::ServerRequest&)>;
  void serve(const std::string& method, const std::string& path, Answer answer);
  bool authorised(const net::ServerRequest& r) const;
  net::ServerResponse match_history(const net::ServerRequest& r) const;

  std::string token_;
  std::filesystem::path lockfile_;
  FakePeer peer_;
  mutable std::mutex m_;
  std::optional<std::string> phase_;
  std::optional<json::Json> session_;
  std::optional<json::Json> summoner_;
  std::optional<json::Json> lobby_;
  bool make_lobbies_ = true;
  std::optional<json::Json> owned_;
  std::vector<json::Json> matches_;
  std::map<std::int64_t, json::Json> replays_;
  std::map<std::int64_t, std::string> replay_platforms_;
  std::map<std::int64_t, std::string> replay_contents_;
  std::optional<std::filesystem::path> replays_folder_;
  std::optional<json::Json> champ_session_;
  std::optional<json::Json> champion_summary_;
  std::vector<std::int64_t> pickable_, bannable_;
  std::string item_sets_path_;
  json::Json item_sets_;
  json::Json pages_ = json::Json::array();
  bool can_add_page_ = false;
  std::int64_t next_page_id_ = 1000;
  std::optional<std::int64_t> current_page_;
  void serve_page(std::int64_t id);
};

// A JSON answer.
net::ServerResponse json_answer(const json::Json& value, int status = 200);

}  // namespace tvl::test
