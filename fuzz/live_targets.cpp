// The game's Live Client answers (statistics, event list, active player, player list, all game
// data), read as the loopback client hands them over and followed through the live tracking of a
// game, its moments and spans, the live session and the drills' frame.
#include "drills/runner.hpp"
#include "json/record.hpp"
#include "league/live.hpp"
#include "league/live_documents.hpp"
#include "league/live_client.hpp"
#include "recordings/live_moments.hpp"
#include "recordings/spans.hpp"
#include "targets.hpp"
#include "text/unicode.hpp"

namespace tvl::fuzz {

namespace {

// The wall time of the first poll in milliseconds, a thousand times the 1'700'000'000 that
// fuzz_live puts in its LiveObservation; keep the two in step.
constexpr std::int64_t kWallMs = 1'700'000'000'000;

// Builds one poll in which session, phase and recording flag stay fixed, so two polls of one input
// differ only in game time and wall time.
recordings::LivePoll poll_of(const json::Json& events, std::optional<double> game_time, std::int64_t wall_ms,
                             const std::string& player) {
  recordings::LivePoll p;
  p.session = recordings::LiveSession{7'000'000'001, 420};
  p.game_time = game_time;
  p.phase = "InProgress";
  p.player_name = player;
  p.events = events;
  p.wall_ms = wall_ms;
  p.recording = true;
  return p;
}

// Two polls of a ranked game that give this answer as its events, then the game's end.
void track(const json::Json& doc, std::optional<double> game_time, const std::string& player) {
  // An object with an "events" member gives that member, as in the answer with all game data;
  // anything else is tracked whole. So {"events":{"Events":[]}} and {"Events":[]} hand the tracker
  // the same value.
  const json::Json& events = doc.is_object() && doc.contains("events") ? doc["events"] : doc;
  recordings::LiveTrack t;
  (void)recordings::observe_live_poll(t, poll_of(events, game_time, kWallMs, player));
  (void)recordings::observe_live_poll(
      t, poll_of(events, game_time ? std::optional(*game_time + 1) : std::nullopt, kWallMs + 1000, player));
  // Only a FinishedGame has bounds to check; any other result of the step is accepted as it is.
  auto step = recordings::finish_tracked_game(t);
  if (auto* ended = std::get_if<recordings::FinishedGame>(&step)) {
    check(ended->anchors.size() <= recordings::kMaxAnchors, "more clock anchors than kept");
    // Equal ends pass, so a span of no length is allowed.
    for (const auto& s : ended->spans) check(s.start <= s.end, "a live span ends before it starts");
  }
}

// Reads one input as several answers in turn. A decode that fails leaves its default in place, no
// game time or "Player#EUW", and the later steps still run with it.
void fuzz_live(std::string_view input) {
  // Everything below reads this repaired text, not the raw input, so the JSON readers here get
  // valid UTF-8 only.
  const auto text = text::replace_invalid_utf8(input);
  std::optional<double> game_time;
  if (auto stats = json::decode_text<league::GameStats>(text)) {
    auto again = json::decode_text<league::GameStats>(json::write_compact(json::encode(*stats)));
    check(again && *again == *stats, "game statistics written back do not read the same");
    game_time = stats->game_time;
  }
  std::string player = "Player#EUW";
  // An input that is just a JSON string, quotes included, becomes the player's name and is then
  // also parsed as the document.
  if (auto name = json::decode_text<std::string>(text)) player = *name;

  auto doc = json::parse(text);
  // The two decodes above have had their turn by now; what follows needs a parsed document.
  if (!doc) return;
  const bool ended = league::game_ended(*doc);
  const auto players = league::players_by_name(*doc);
  const auto moments = recordings::read_live_moments(*doc, player);
  for (const auto& m : moments) check(m.t >= 0, "a moment before the game");
  (void)recordings::tag_moments(moments, players);
  for (const auto& s : recordings::spans_from_moments(moments)) check(s.start <= s.end, "a span ends before it starts");
  track(*doc, game_time, player);
  (void)drills::live_frame_from(*doc);

  std::optional<std::string> champion;
  // The map is looked up by player_key, not by the raw name. A player who is not in the list
  // leaves the champion empty.
  if (auto it = players.find(league::player_key(player)); it != players.end()) champion = it->second;
  // A new tracker for each input, so the step starts from the initial state and nothing carries
  // over.
  league::LiveTracker tracker;
  league::LiveObservation seen{game_time, 420, "InProgress", 1'700'000'000, champion, ended};
  (void)league::live_session_step(tracker, seen);
}

}  // namespace

// The strings are the tokens the mutator inserts at random places, mostly member names and values
// of these answers.
std::vector<Target> live_targets() {
  return {{"live", fuzz_live,
           {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "\"Events\":", "\"EventName\":\"ChampionKill\"",
            "\"EventName\":\"GameEnd\"", "\"EventName\":\"DragonKill\"", "\"EventID\":", "\"EventTime\":",
            "\"KillerName\":", "\"VictimName\":", "\"Assisters\":", "\"gameTime\":", "\"gameMode\":\"CLASSIC\"",
            "\"riotIdGameName\":", "\"summonerName\":", "\"championName\":", "\"activePlayer\":", "\"allPlayers\":",
            "\"gameData\":", "\"events\":", "\"scores\":", "\"creepScore\":", "#", "1e308", "-1", "\xC2\xA0"}}};
}

}  // namespace tvl::fuzz
