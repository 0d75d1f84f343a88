#include "sync/game_ended.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "league/lcu.hpp"
#include "log/log.hpp"

namespace tvl::sync {

namespace {
constexpr const char* kTarget = "tvl_desktop::app";
constexpr std::int64_t kHistoryEvery = 300;
constexpr std::int64_t kGiveUpAfter = 2700;
constexpr std::int64_t kSignedOutWait = 120;

std::optional<std::int64_t> signed_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

std::string_view game_ended_answer_name(GameEndedAnswer a) {
  static constexpr std::array<std::string_view, 5> names{"Stored", "Pending", "Refused", "SignedOut", "Failed"};
  return names[static_cast<std::size_t>(a)];
}

std::vector<std::int64_t> listed_match_ids(const json::Json& home) {
  std::vector<std::int64_t> ids;
  if (!home.is_object()) return ids;
  auto matches = home.find("matches");
  if (matches == home.end() || !matches->is_array()) return ids;
  for (const auto& m : *matches) {
    if (!m.is_object()) continue;
    auto id = m.find("id");
    if (id == m.end() || !id->is_string()) continue;
    std::string_view text = id->get_ref<const std::string&>();
    if (auto cut = text.rfind('_'); cut != std::string_view::npos) text = text.substr(cut + 1);
    if (auto v = signed_decimal(text)) ids.push_back(*v);
  }
  return ids;
}

std::int64_t game_ended_backoff(std::uint32_t tries) {
  static constexpr std::array<std::int64_t, 6> waits{15, 30, 60, 120, 240, 300};
  return waits[std::min<std::size_t>(tries, waits.size() - 1)];
}

runtime::Task<void> report_game_ended(GameEndedHost& host, Finished& tracker, std::int64_t& last_history_check,
                                      GameEndedCall call) {
  const auto now = call.now;
  const Finished before = tracker;
  const auto& phase = call.phase;

  // The session is asked whenever a game is in progress, so a new game is seen even while the
  // tracker still marks an older one as playing (after a restart, say).
  Observation look{std::nullopt, phase, false};
  if (call.client && phase == "InProgress") {
    auto session = co_await call.client->game_session();
    if (session && *session) look.session = **session;
  }
  if (!phase) {
    bool due = std::ranges::any_of(tracker.waiting, [&](const WaitingGame& w) { return w.nextAt <= now; });
    if (tracker.playing || due) look.game_running = host.game_process_running();
  }
  if (auto seen = tracker.observe(look, now); seen.added)
    log::info(kTarget, "ranked game ended, asking the site to store it", {{"game_id", seen.game_id}});

  const bool signed_in = host.signed_in();
  const bool in_game = phase ? (*phase == "GameStart" || *phase == "Reconnect" || *phase == "InProgress")
                             : look.game_running;

  if (call.client && signed_in && !in_game && phase && !league::phase_busy(*phase) &&
      now - last_history_check >= kHistoryEvery) {
    if (auto home = host.home_data()) {
      auto listed = listed_match_ids(*home);
      last_history_check = now;
      if (auto recent = co_await call.client->recent_matches(20)) {
        auto added = tracker.add_from_history(*recent, listed, now * 1000, now);
        if (!added.empty())
          log::info(kTarget, "games in the match history the site does not list, asking the site",
                    {{"count", added.size()}});
      }
    }
  }

  auto due = std::ranges::find_if(tracker.waiting, [&](const WaitingGame& w) { return w.nextAt <= now; });
  if (due != tracker.waiting.end() && signed_in && !in_game) {
    const auto game_id = due->gameId;
    std::optional<std::string> platform;
    if (!due->platformId.empty()) platform = due->platformId;
    if (!platform) platform = host.account_platform();
    if (!platform) {
      co_await host.load_me();
      platform = host.account_platform();
    }
    GameEndedAnswer answer = GameEndedAnswer::Failed;
    if (platform) {
      auto r = co_await host.game_ended(game_id, *platform);
      if (r) {
        answer = *r == api::GameEnded::Stored    ? GameEndedAnswer::Stored
                 : *r == api::GameEnded::Pending ? GameEndedAnswer::Pending
                                                 : GameEndedAnswer::Refused;
      } else if (r.error().kind == api::ApiError::Kind::SignedOut) {
        answer = GameEndedAnswer::SignedOut;
      }
    }
    log::info(kTarget, "site asked about the finished game",
              {{"game_id", game_id}, {"answer", game_ended_answer_name(answer)}});
    auto entry = std::ranges::find_if(tracker.waiting, [&](const WaitingGame& w) { return w.gameId == game_id; });
    if (entry != tracker.waiting.end()) {
      switch (answer) {
        case GameEndedAnswer::Stored:
          tracker.settle(game_id);
          co_await host.game_stored(game_id, *platform + "_" + std::to_string(game_id));
          break;
        case GameEndedAnswer::Refused:
          tracker.settle(game_id);
          break;
        case GameEndedAnswer::SignedOut:
          entry->nextAt = now + kSignedOutWait;
          break;
        case GameEndedAnswer::Pending:
        case GameEndedAnswer::Failed:
          if (now - entry->since >= kGiveUpAfter) {
            tracker.settle(game_id);
          } else {
            entry->nextAt = now + game_ended_backoff(entry->tries);
            entry->tries += 1;
          }
          break;
      }
    }
  }

  if (tracker != before) {
    if (auto saved = save_finished(tracker, call.finished_path); !saved)
      log::warn(kTarget, "finished games not saved", {{"error", saved.error()}});
  }
}

}  // namespace tvl::sync
