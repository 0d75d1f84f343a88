/*
 * Plays a League client over HTTPS from state that a test scripts through the setters. The
 * constructor starts the peer, writes the lockfile from its port and token, then registers the
 * fixed routes; serve wraps each answer in a credential check. Handlers run on the peer's thread
 * and setters on the caller's, so both hold m_ while they touch the scripted members. Routes for
 * single games, replays, rune pages and champ-select actions exist only once a setter or a POST
 * has introduced the id; before that the peer gives its own 404.
 */
#include "support/fake_league_client.hpp"

#include <unistd.h>

#include <fstream>


namespace tvl::test {

namespace {

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes from the top: "Man" is
// 0x4D616E, which gives 19, 22, 5, 46 and so "TWFu".
std::string base64(std::string_view in) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The bound adds to i because in.size() - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // Where char is signed, a byte of 0x80 or more would sign-extend without the cast and
    // overwrite the bits of its neighbours.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
  }
  // One byte left over: its 8 bits fill two characters, padded with zero bits, and "==" completes
  // the group, so "M" gives "TQ==".
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += alphabet[(v >> 18) & 63], out += alphabet[(v >> 12) & 63], out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes left over: 16 bits fill three characters and one "=", so "Ma" gives "TWE=". With
    // nothing left over neither branch runs.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += alphabet[(v >> 18) & 63], out += alphabet[(v >> 12) & 63], out += alphabet[(v >> 6) & 63], out += '=';
  }
  return out;
}

// The value of `key` in a query text.
std::optional<long> query_number(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto cut = query.find('&');
    auto part = query.substr(0, cut);
    // The "=" must follow the key directly, so a key that is only the start of a longer name does
    // not match. The size test comes first to keep the index in range.
    if (part.starts_with(key) && part.size() > key.size() && part[key.size()] == '=') {
      try {
        // Leading digits are enough for stol ("12x" gives 12). It throws on text without a number
        // or out of range, and the caller then falls back to its default; a later part with the
        // same key is not tried.
        return std::stol(std::string(part.substr(key.size() + 1)));
      } catch (...) {
        return std::nullopt;
      }
    }
    // Needed to end the loop after the last part: npos + 1 wraps to 0, so remove_prefix would take
    // nothing away and the same part would be read again forever.
    if (cut == std::string_view::npos) break;
    query.remove_prefix(cut + 1);
  }
  return std::nullopt;
}

}  // namespace

net::ServerResponse json_answer(const json::Json& value, int status) {
  return {status, {{"content-type", "application/json"}}, json::write_compact(value), {}};
}

FakeLeagueClient::FakeLeagueClient(const TestCa& ca, std::filesystem::path install_dir, std::string token)
    : token_(std::move(token)), lockfile_(install_dir / "lockfile"), peer_(FakePeer::Options{.tls = ca.leaf}) {
  // The folder has to exist first, since ofstream does not create directories.
  std::filesystem::create_directories(install_dir);
  // The peer is already listening here, so port() is the real port even when a free one was
  // picked. The stream is a temporary, closed at the end of the statement, so the whole text is on
  // disk before the constructor returns. The pid is that of the test process itself.
  std::ofstream(lockfile_) << "LeagueClient:" << ::getpid() << ":" << peer_.port() << ":" << token_ << ":https";

  // Takes a pointer to the member, not its value, so the answer is read at each request and a
  // setter called later takes effect without registering the route again.
  auto optional_answer = [this](const std::optional<json::Json> FakeLeagueClient::*member) {
    return [this, member](const net::ServerRequest&) {
      std::lock_guard lk(m_);
      if (!(this->*member)) return net::ServerResponse{404, {}, R"({"message":"not found"})", {}};
      return json_answer(*(this->*member));
    };
  };
  serve("GET", "/lol-gameflow/v1/gameflow-phase", [this](const net::ServerRequest&) {
    std::lock_guard lk(m_);
    if (!phase_) return net::ServerResponse{404, {}, "", {}};
    return json_answer(*phase_);
  });
  serve("GET", "/lol-gameflow/v1/session", optional_answer(&FakeLeagueClient::session_));
  serve("GET", "/lol-summoner/v1/current-summoner", optional_answer(&FakeLeagueClient::summoner_));
  serve("GET", "/lol-match-history/v1/products/lol/current-summoner/matches",
        [this](const net::ServerRequest& r) { return match_history(r); });
  serve("GET", "/lol-champ-select/v1/session", optional_answer(&FakeLeagueClient::champ_session_));
  serve("GET", "/lol-game-data/assets/v1/champion-summary.json", optional_answer(&FakeLeagueClient::champion_summary_));
  // The pickable and bannable lists have no unset state: before their setters run they answer 200
  // with an empty list, not 404.
  serve("GET", "/lol-champ-select/v1/pickable-champion-ids", [this](const net::ServerRequest&) {
    std::lock_guard lk(m_);
    return json_answer(pickable_);
  });
  serve("GET", "/lol-champ-select/v1/bannable-champion-ids", [this](const net::ServerRequest&) {
    std::lock_guard lk(m_);
    return json_answer(bannable_);
  });
  // Accepted but not applied to the champ-select session; a test sees the selection through the
  // recorded requests.
  serve("PATCH", "/lol-champ-select/v1/session/my-selection",
        [](const net::ServerRequest&) { return net::ServerResponse{204, {}, "", {}}; });
  serve("GET", "/lol-perks/v1/pages", [this](const net::ServerRequest&) {
    std::lock_guard lk(m_);
    return json_answer(pages_);
  });
  serve("GET", "/lol-perks/v1/inventory", [this](const net::ServerRequest&) {
    std::lock_guard lk(m_);
    return json_answer(json::Json{{"canAddCustomPage", can_add_page_}});
  });
  serve("POST", "/lol-perks/v1/pages", [this](const net::ServerRequest& r) {
    // A body that does not parse counts as an empty object, so a page with just an id and
    // "isEditable" is still created. An id sent by the caller is overwritten.
    auto page = json::parse(r.body).value_or(json::Json::object());
    std::int64_t id = 0;
    {
      std::lock_guard lk(m_);
      id = next_page_id_++;
      page["id"] = id;
      page["isEditable"] = true;
      pages_.push_back(page);
    }
    // Registered before the answer goes out, so the caller can PUT or DELETE the new id at once.
    // Adding a route from inside a handler does not deadlock, because FakePeer::answer releases
    // its lock before it calls respond.
    serve_page(id);
    return json_answer(page);
  });
  serve("PUT", "/lol-perks/v1/currentpage", [this](const net::ServerRequest& r) {
    std::lock_guard lk(m_);
    // The body is a bare integer, not an object. Anything else leaves the current page as it was
    // and still answers 204; the id is not checked against pages_.
    if (auto v = json::parse(r.body); v && v->is_number_integer()) current_page_ = v->get<std::int64_t>();
    return net::ServerResponse{204, {}, "", {}};
  });
  serve("GET", "/lol-lobby/v2/lobby", optional_answer(&FakeLeagueClient::lobby_));
  serve("POST", "/lol-lobby/v2/lobby", [this](const net::ServerRequest& r) {
    std::lock_guard lk(m_);
    auto body = json::parse(r.body);
    // Only the queue id is taken over: {"queueId":420} makes {"gameConfig":{"queueId":420}}. If
    // the condition fails, the existing lobby stays and is the answer, or {} when there is none,
    // still with status 200.
    if (make_lobbies_ && body && body->is_object() && body->contains("queueId"))
      lobby_ = json::Json{{"gameConfig", {{"queueId", (*body)["queueId"]}}}};
    return json_answer(lobby_.value_or(json::Json::object()));
  });
  serve("DELETE", "/lol-lobby/v2/lobby", [this](const net::ServerRequest&) {
    std::lock_guard lk(m_);
    lobby_.reset();
    return net::ServerResponse{204, {}, "", {}};
  });
  serve("POST", "/lol-lobby/v1/lobby/custom/start-champ-select",
        [](const net::ServerRequest&) { return net::ServerResponse{204, {}, "", {}}; });
  serve("GET", "/lol-champions/v1/owned-champions-minimal", optional_answer(&FakeLeagueClient::owned_));
  serve("GET", "/lol-replays/v1/rofls/path", [this](const net::ServerRequest&) {
    std::lock_guard lk(m_);
    if (!replays_folder_) return net::ServerResponse{404, {}, "", {}};
    return json_answer(replays_folder_->string());
  });
}

// Compares the whole header value exactly, with the fixed user name "riot", so a missing header or
// a differently cased "Basic" is refused.
bool FakeLeagueClient::authorised(const net::ServerRequest& r) const {
  return r.header("authorization") == "Basic " + base64("riot:" + token_);
}

// Registering a method and path again replaces the earlier route. The repeatable setters and fail
// rely on this, and it may happen while the peer is serving.
void FakeLeagueClient::serve(const std::string& method, const std::string& path, Answer answer) {
  FakePeer::Route route;
  route.respond = [this, answer = std::move(answer)](const net::ServerRequest& r) {
    if (!authorised(r)) return net::ServerResponse{401, {}, R"({"message":"unauthorized"})", {}};
    return answer(r);
  };
  peer_.route(method, path, std::move(route));
}

// Serves the half-open range from begIndex to endIndex, by default 0 to 20. With 30 matches, 20 to
// 40 returns the ten games 20 to 29, while "gameEndIndex" still echoes 40. A start at or past the
// end gives an empty list.
net::ServerResponse FakeLeagueClient::match_history(const net::ServerRequest& r) const {
  std::lock_guard lk(m_);
  // Clamped before the cast, since -1 as size_t would become the largest index.
  auto begin = static_cast<std::size_t>(std::max(0L, query_number(r.query, "begIndex").value_or(0)));
  auto end = static_cast<std::size_t>(std::max(0L, query_number(r.query, "endIndex").value_or(20)));
  json::Json games = json::Json::array();
  for (std::size_t i = begin; i < end && i < matches_.size(); ++i) games.push_back(matches_[i]);
  return json_answer({{"games", {{"games", games}, {"gameBeginIndex", begin}, {"gameEndIndex", end}}}});
}

void FakeLeagueClient::set_phase(std::optional<std::string> phase) {
  std::lock_guard lk(m_);
  phase_ = std::move(phase);
}
void FakeLeagueClient::set_session(std::optional<json::Json> session) {
  std::lock_guard lk(m_);
  session_ = std::move(session);
}
void FakeLeagueClient::set_summoner(std::optional<json::Json> summoner) {
  std::lock_guard lk(m_);
  summoner_ = std::move(summoner);
}
void FakeLeagueClient::set_lobby(std::optional<json::Json> lobby) {
  std::lock_guard lk(m_);
  lobby_ = std::move(lobby);
}
void FakeLeagueClient::set_make_lobbies(bool on) {
  std::lock_guard lk(m_);
  make_lobbies_ = on;
}
void FakeLeagueClient::set_champ_select(std::optional<json::Json> session) { set_champ_session(std::move(session)); }
void FakeLeagueClient::set_owned(std::optional<json::Json> owned) {
  std::lock_guard lk(m_);
  owned_ = std::move(owned);
}
void FakeLeagueClient::set_matches(std::vector<json::Json> games) {
  std::lock_guard lk(m_);
  matches_ = std::move(games);
}
void FakeLeagueClient::set_replays_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lk(m_);
  replays_folder_ = std::move(folder);
}

void FakeLeagueClient::set_replay_content(std::int64_t game_id, std::string content) {
  std::lock_guard lk(m_);
  replay_contents_[game_id] = std::move(content);
}

// The handler owns its copy of the record, so it needs no lock; a second call for the same id
// replaces the route and the record with it.
void FakeLeagueClient::set_game(std::int64_t game_id, json::Json record) {
  serve("GET", "/lol-match-history/v1/games/" + std::to_string(game_id),
        [record = std::move(record)](const net::ServerRequest&) { return json_answer(record); });
}

void FakeLeagueClient::set_replay(std::int64_t game_id, std::string platform_id, json::Json metadata) {
  const auto id = std::to_string(game_id);
  {
    std::lock_guard lk(m_);
    replays_[game_id] = std::move(metadata);
    replay_platforms_[game_id] = std::move(platform_id);
  }
  serve("GET", "/lol-replays/v1/metadata/" + id, [this, game_id](const net::ServerRequest&) {
    std::lock_guard lk(m_);
    return json_answer(replays_.at(game_id));
  });
  serve("POST", "/lol-replays/v2/metadata/" + id + "/create",
        [](const net::ServerRequest&) { return net::ServerResponse{204, {}, "", {}}; });
  // The download finishes within this one request: the next metadata GET already shows "watch" and
  // 100. With no replays folder set, only the metadata changes.
  serve("POST", "/lol-replays/v1/rofls/" + id + "/download", [this, game_id](const net::ServerRequest&) {
    std::lock_guard lk(m_);
    replays_[game_id]["state"] = "watch";
    replays_[game_id]["downloadProgress"] = 100;
    if (replays_folder_) {
      std::filesystem::create_directories(*replays_folder_);
      // The stream closes at the end of this block, so the file is complete before the 204 is
      // returned. A repeated download truncates and rewrites it.
      std::ofstream file(*replays_folder_ / (replay_platforms_[game_id] + "-" + std::to_string(game_id) + ".rofl"),
                         std::ios::binary);
      if (auto content = replay_contents_.find(game_id); content != replay_contents_.end())
        file << content->second;
      else
        file << "fake replay " << game_id;
    }
    return net::ServerResponse{204, {}, "", {}};
  });
}

void FakeLeagueClient::set_champ_session(std::optional<json::Json> session) {
  // The ids are gathered before the session is moved away below. "actions" is a list of turns,
  // each a list of actions; entries of another shape are skipped.
  std::vector<std::int64_t> actions;
  if (session && session->contains("actions"))
    for (const auto& turn : (*session)["actions"])
      if (turn.is_array())
        for (const auto& a : turn)
          if (a.is_object() && a.contains("id") && a["id"].is_number_integer()) actions.push_back(a["id"].get<std::int64_t>());
  {
    std::lock_guard lk(m_);
    champ_session_ = std::move(session);
  }
  // The PATCH is acknowledged without changing the stored session. Routes for the ids of an
  // earlier session stay registered.
  for (auto id : actions)
    serve("PATCH", "/lol-champ-select/v1/session/actions/" + std::to_string(id),
          [](const net::ServerRequest&) { return net::ServerResponse{204, {}, "", {}}; });
}

void FakeLeagueClient::set_champion_summary(std::optional<json::Json> summary) {
  std::lock_guard lk(m_);
  champion_summary_ = std::move(summary);
}
void FakeLeagueClient::set_pickable(std::vector<std::int64_t> ids) {
  std::lock_guard lk(m_);
  pickable_ = std::move(ids);
}
void FakeLeagueClient::set_bannable(std::vector<std::int64_t> ids) {
  std::lock_guard lk(m_);
  bannable_ = std::move(ids);
}

// One document is held, whichever summoner's path asks for it. A PUT replaces it whole, without
// merging.
void FakeLeagueClient::set_item_sets(std::int64_t summoner_id, json::Json document) {
  const std::string path = "/lol-item-sets/v1/item-sets/" + std::to_string(summoner_id) + "/sets";
  {
    std::lock_guard lk(m_);
    item_sets_path_ = path;
    item_sets_ = std::move(document);
  }
  serve("GET", path, [this](const net::ServerRequest&) {
    std::lock_guard lk(m_);
    return json_answer(item_sets_);
  });
  serve("PUT", path, [this](const net::ServerRequest& r) {
    std::lock_guard lk(m_);
    // A body that does not parse is stored as null, so item_sets() shows it.
    item_sets_ = json::parse(r.body).value_or(json::Json(nullptr));
    return net::ServerResponse{201, {}, "", {}};
  });
}

json::Json FakeLeagueClient::item_sets() const {
  std::lock_guard lk(m_);
  return item_sets_;
}

void FakeLeagueClient::set_pages(json::Json pages, bool can_add, std::int64_t next_page_id) {
  // Collected before pages is moved into the member; the routes by id are added once the new state
  // is in place.
  std::vector<std::int64_t> ids;
  for (const auto& p : pages)
    if (p.contains("id") && p["id"].is_number_integer()) ids.push_back(p["id"].get<std::int64_t>());
  {
    std::lock_guard lk(m_);
    pages_ = std::move(pages);
    can_add_page_ = can_add;
    next_page_id_ = next_page_id;
  }
  for (auto id : ids) serve_page(id);
}

void FakeLeagueClient::serve_page(std::int64_t id) {
  const std::string path = "/lol-perks/v1/pages/" + std::to_string(id);
  // Merges the body into the page key by key: {"name":"B"} changes the name and keeps the rest. An
  // id that is no longer in pages_ changes nothing and still answers 201.
  serve("PUT", path, [this, id](const net::ServerRequest& r) {
    std::lock_guard lk(m_);
    auto body = json::parse(r.body).value_or(json::Json::object());
    for (auto& p : pages_)
      if (p.is_object() && p.value("id", json::Json()) == id)
        for (auto it = body.begin(); it != body.end(); ++it) p[it.key()] = it.value();
    return net::ServerResponse{201, {}, "", {}};
  });
  serve("DELETE", path, [this, id](const net::ServerRequest&) {
    std::lock_guard lk(m_);
    json::Json kept = json::Json::array();
    // A page without an id yields null here, which never equals id, so it is kept. The route
    // outlives the page, so a second DELETE also answers 204.
    for (const auto& p : pages_)
      if (!(p.is_object() && p.value("id", json::Json()) == id)) kept.push_back(p);
    pages_ = std::move(kept);
    return net::ServerResponse{204, {}, "", {}};
  });
}

json::Json FakeLeagueClient::pages() const {
  std::lock_guard lk(m_);
  return pages_;
}

std::optional<std::int64_t> FakeLeagueClient::current_page() const {
  std::lock_guard lk(m_);
  return current_page_;
}

// Still behind the credential check, so a request without the token gets 401, not status. Setters
// that only change state, such as set_phase, do not bring the old answer back; those that register
// the path again, such as set_game, do.
void FakeLeagueClient::fail(const std::string& method, const std::string& path, int status) {
  serve(method, path, [status](const net::ServerRequest&) { return net::ServerResponse{status, {}, "{}", {}}; });
}

// Includes requests refused with 401 and those cut off before they were whole; the flag that tells
// the latter apart is dropped here.
std::vector<net::ServerRequest> FakeLeagueClient::requests() const {
  std::vector<net::ServerRequest> out;
  for (auto& r : peer_.requests()) out.push_back(r.request);
  return out;
}

}  // namespace tvl::test
