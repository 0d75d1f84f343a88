/*
 * Follows a ranked game from its end in the client to its entry on the site. Each round lets the
 * tracker observe the client, adds games from the match history when that check is due, then asks
 * the site about at most one due game and writes the answer back to its waiting entry. The tracker
 * is passed by reference and carries the progress from round to round. Both the history check and
 * the question to the site need a signed-in member and no game in progress.
 */
#include "sync/game_ended.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "league/lcu.hpp"
#include "league/phase.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::sync {

namespace {
// Seconds between two reads of the match history, counted from last_history_check.
constexpr std::int64_t kHistoryEvery = 300;
// How many of the newest games the history check reads.
constexpr std::uint32_t kHistoryGames = 20;
// Seconds after an entry's `since` from which a pending or failed answer drops the game: with
// since 1000, the first such answer at 3700 or later settles it.
constexpr std::int64_t kGiveUpAfter = 2700;

// Takes the text only when all of it is a number: "42" and "+42" give 42, while "42a" and the
// empty text give none. from_chars does not accept a leading plus sign, so it is removed first.
std::optional<std::int64_t> signed_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

std::string_view game_ended_answer_name(GameEndedAnswer a) {
  // Indexed by the enum's value, so the names must stay in the order of GameEndedAnswer, with one
  // for each value.
  static constexpr std::array<std::string_view, 5> names{"Stored", "Pending", "Refused", "SignedOut", "Failed"};
  return names[static_cast<std::size_t>(a)];
}

std::vector<ListedGame> listed_match_games(const json::Json& home) {
  std::vector<ListedGame> games;
  if (!home.is_object()) return games;
  auto matches = home.find("matches");
  if (matches == home.end() || !matches->is_array()) return games;
  for (const auto& m : *matches) {
    if (!m.is_object()) continue;
    auto id = m.find("id");
    if (id == m.end() || !id->is_string()) continue;
    std::string_view text = id->get_ref<const std::string&>();
    // Without an underscore the whole id is read as the number; with several, only the part after
    // the last one counts, so "A_1_42" gives 42.
    if (auto cut = text.rfind('_'); cut != std::string_view::npos) text = text.substr(cut + 1);
    auto game = signed_decimal(text);
    if (!game) continue;
    std::optional<std::int64_t> queue;
    // A missing or non-integer queue id leaves the queue empty but still lists the game.
    if (auto q = m.find("queueId"); q != m.end() && q->is_number_integer()) queue = q->get<std::int64_t>();
    games.emplace_back(*game, queue);
  }
  return games;
}

std::vector<std::int64_t> listed_match_ids(const json::Json& home) {
  std::vector<std::int64_t> ids;
  for (const auto& [game, queue] : listed_match_games(home)) ids.push_back(game);
  return ids;
}

std::int64_t game_ended_backoff(std::uint32_t tries) {
  static constexpr std::array<std::int64_t, 6> waits{15, 30, 60, 120, 240, 300};
  // Tries beyond the table stay on its last wait: 0 tries give 15 seconds, 3 give 120, 5 or more
  // give 300.
  return waits[std::min<std::size_t>(tries, waits.size() - 1)];
}

namespace {

bool due_at(const WaitingGame& w, std::int64_t now) { return w.next_at <= now; }

// Feeds one look at the client into the tracker. The session is asked whenever a game is in
// progress, so a new game is seen even while the tracker still marks an older one as playing
// (after a restart, say).
runtime::Task<Observation> observe_client(GameEndedHost& host, Finished& tracker, const GameEndedCall& call) {
  const auto& phase = call.phase;
  Observation look{std::nullopt, phase, false};
  if (call.client && phase && league::phase_from(*phase) == league::Phase::InProgress) {
    auto session = co_await call.client->game_session();
    if (session && *session) look.session = **session;
  }
  if (!phase) {
    // With no phase to go by, the game's process stands in for it, and is looked up only when a
    // game is marked as playing or an entry is due.
    bool due = std::ranges::any_of(tracker.waiting, [&](const WaitingGame& w) { return due_at(w, call.now); });
    if (tracker.playing || due) look.game_running = host.game_process_running();
  }
  if (auto seen = tracker.observe(look, call.now); seen.added)
    log::info(log::kAppTarget, "ranked game ended, asking the site to store it", {{"game_id", seen.game_id}});
  co_return look;
}

// Ranked games of the recent match history the site does not list join the waiting ones.
runtime::Task<void> add_unlisted_games(GameEndedHost& host, Finished& tracker, std::int64_t& last_history_check,
                                       const GameEndedCall& call) {
  auto home = host.home_data();
  if (!home) co_return;
  auto listed = listed_match_ids(*home);
  // Set before the request, so a failed read also waits the full interval, while home data that is
  // not loaded leaves the check due.
  last_history_check = call.now;
  if (auto recent = co_await call.client->recent_matches(kHistoryGames)) {
    // The tracker takes the time twice, first in milliseconds, then in seconds.
    auto added = tracker.add_from_history(*recent, listed, call.now * 1000, call.now);
    if (!added.empty())
      log::info(log::kAppTarget, "games in the match history the site does not list, asking the site", {{"count", added.size()}});
  }
}

// The site's answer about one waiting game, asked with its platform (the account's when the
// game has none). The platform stays empty when none is known.
runtime::Task<GameEndedAnswer> ask_site(GameEndedHost& host, WaitingGame game, std::optional<std::string>& platform) {
  if (!game.platform_id.empty()) platform = game.platform_id;
  if (!platform) platform = host.account_platform();
  if (!platform) {
    // The account is loaded only when neither the game nor the host could name a platform.
    co_await host.load_me();
    platform = host.account_platform();
  }
  // Without a platform no request is sent, and the round counts as a failed try.
  if (!platform) co_return GameEndedAnswer::Failed;
  auto r = co_await host.game_ended(game.game_id, *platform);
  if (r)
    co_return *r == api::GameEnded::Stored    ? GameEndedAnswer::Stored
              : *r == api::GameEnded::Pending ? GameEndedAnswer::Pending
                                              : GameEndedAnswer::Refused;
  if (r.error().kind == api::ApiError::Kind::SignedOut) co_return GameEndedAnswer::SignedOut;
  co_return GameEndedAnswer::Failed;
}

// What the answer does to the game's entry: settled, or asked again later.
runtime::Task<void> apply_answer(GameEndedHost& host, Finished& tracker, std::int64_t game_id,
                                 const std::optional<std::string>& platform, GameEndedAnswer answer, std::int64_t now) {
  // Looked up by id, as the entry was chosen before the request to the site suspended the round; a
  // game no longer waiting needs nothing.
  auto entry = std::ranges::find_if(tracker.waiting, [&](const WaitingGame& w) { return w.game_id == game_id; });
  if (entry == tracker.waiting.end()) co_return;
  switch (answer) {
    case GameEndedAnswer::Stored:
      tracker.settle(game_id);
      // ask_site gives Stored only after filling in the platform, so it can be read here. Platform
      // "EUW1" and game 42 make the match id "EUW1_42".
      co_await host.game_stored(game_id, *platform + "_" + std::to_string(game_id));
      break;
    case GameEndedAnswer::Refused:
      tracker.settle(game_id);
      break;
    case GameEndedAnswer::SignedOut:
      // Being signed out says nothing about the game, so its tries stay as they are and the age
      // limit is not applied.
      entry->next_at = now + kSignedOutWait;
      break;
    case GameEndedAnswer::Pending:
    case GameEndedAnswer::Failed:
      if (now - entry->since >= kGiveUpAfter) {
        tracker.settle(game_id);
      } else {
        // The wait is read before the count goes up, so an entry with 0 tries waits 15 seconds,
        // not 30.
        entry->next_at = now + game_ended_backoff(entry->tries);
        entry->tries += 1;
      }
      break;
  }
}

}  // namespace

runtime::Task<void> report_game_ended(GameEndedHost& host, Finished& tracker, std::int64_t& last_history_check,
                                      GameEndedCall call) {
  const auto now = call.now;
  // Kept for the comparison at the end, so a round that changes nothing writes no file.
  const Finished before = tracker;
  const auto& phase = call.phase;

  auto look = co_await observe_client(host, tracker, call);
  const bool signed_in = host.signed_in();
  const bool in_game = phase ? league::in_game(league::phase_from(*phase)) : look.game_running;

  if (call.client && signed_in && !in_game && phase && !league::phase_busy(*phase) &&
      now - last_history_check >= kHistoryEvery)
    co_await add_unlisted_games(host, tracker, last_history_check, call);

  // Searched after the two steps above, so a game they have just added can be picked at once.
  // Other due games are left for later calls.
  auto due = std::ranges::find_if(tracker.waiting, [&](const WaitingGame& w) { return due_at(w, now); });
  if (due != tracker.waiting.end() && signed_in && !in_game) {
    const auto game_id = due->game_id;
    std::optional<std::string> platform;
    auto answer = co_await ask_site(host, *due, platform);
    log::info(log::kAppTarget, "site asked about the finished game",
              {{"game_id", game_id}, {"answer", game_ended_answer_name(answer)}});
    co_await apply_answer(host, tracker, game_id, platform, answer, now);
  }

  if (tracker != before) {
    if (auto saved = save_finished(tracker, call.finished_path); !saved)
      log::warn(log::kAppTarget, "finished games not saved", {{"error", store_error_display(saved.error())}});
  }
}

}  // namespace tvl::sync
