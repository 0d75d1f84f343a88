/*
 * Keeps Discord's display in step with the live session through one loop: build the wanted
 * activity, let apply_presence make it so, then sleep in presence_wait until something wakes it. A
 * wake-up carries no data; the next turn reads the session and the switch afresh. PresenceState
 * carries the link, the shown activity and the time of the last attempt from turn to turn without
 * a lock, so one coroutine alone may use it. A failed connect or send becomes a number of seconds
 * to wait and does not end the loop.
 */
#include "presence/presence.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <variant>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace tvl::presence {

namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kSeparator = " \u00B7 ";

struct QueueName {
  std::int64_t id;
  std::string_view portuguese;
  std::string_view english;
};
constexpr QueueName kQueues[] = {
    {400, "Normal", "Normal"},
    {420, "Ranqueada Solo/Duo", "Ranked Solo/Duo"},
    {440, "Ranqueada Flex", "Ranked Flex"},
    {450, "ARAM", "ARAM"},
    {3140, "Treino", "Practice Tool"},
};

// No id and an id absent from the table both give none; details_of then uses the champion alone or
// its general text.
std::optional<std::string_view> queue_name(const std::optional<std::int64_t>& queue, bool english) {
  if (!queue) return std::nullopt;
  for (const auto& q : kQueues)
    if (q.id == *queue) return english ? q.english : q.portuguese;
  return std::nullopt;
}

std::string details_of(const league::LiveGame& game, bool english) {
  const std::string_view fallback = english ? "In a match" : "Em partida";
  std::string champion(text::trim_unicode(game.champion));
  auto queue = queue_name(game.queue_id, english);
  std::string details;
  if (!champion.empty() && queue)
    details = champion + std::string(kSeparator) + std::string(*queue);
  else if (queue)
    details = *queue;
  else if (!champion.empty())
    details = champion;
  else
    details = fallback;
  details = std::string(text::trim_unicode(details));
  // The ellipsis takes 3 bytes in UTF-8, so a longer text is cut at byte 125, or slightly earlier
  // where that would split a character, and the result stays within 128.
  if (details.size() > kMaxDetailsBytes) {
    details.resize(text::char_boundary_at_or_before(details, kMaxDetailsBytes - kEllipsis.size()));
    details += kEllipsis;
  }
  // Counted in characters, not bytes: a lone accented letter takes 2 bytes but still gets the
  // fallback.
  if (text::char_count(details) < 2) details = fallback;
  return details;
}

std::string labels_text(const std::vector<std::string>& labels) { return json::write_compact(json::Json(labels)); }

// Both fields are emptied before the first suspension, so the state already reads as cleared while
// the request is under way. The spacing is not consulted and last_attempt stays as it was: hiding
// is immediate, but showing again soon after may have to wait.
runtime::Task<std::optional<std::int64_t>> clear_presence(PresenceState& state, const PresenceHost& host) {
  auto shown = std::exchange(state.last_shown, std::nullopt);
  auto link = std::exchange(state.connection, std::nullopt);
  if (!shown && !link) {
    state.warned = false;
    co_return std::nullopt;
  }
  // A failing clear changes nothing: dropping the link closes the pipe all the same.
  if (link) {
    const std::optional<Activity> none;
    co_await set_activity(*link, none, host.pid);
  }
  link.reset();
  log::info(log::kPresenceTarget, "discord presence cleared");
  state.warned = false;
  co_return std::nullopt;
}

runtime::Task<PresenceWake> watch_wake(LiveSubscriber& live) {
  co_return (co_await live.next()) ? PresenceWake::LiveChanged : PresenceWake::SenderGone;
}

// The floor of one second keeps a zero or negative wait from spinning the task's loop.
runtime::Task<PresenceWake> retry_wake(runtime::Clock& clock, std::int64_t seconds) {
  co_await clock.sleep_for(std::chrono::seconds(std::max<std::int64_t>(seconds, 1)));
  co_return PresenceWake::RetryDue;
}

// wait_closed also answers pings, so an idle link is served as well as watched. Which error ended
// it makes no difference to the loop.
runtime::Task<PresenceWake> link_wake(IpcConnection& link) {
  co_await wait_closed(link);
  co_return PresenceWake::LinkLost;
}

// The || operator gives a variant with one alternative per waiter. Each holds a PresenceWake that
// already tells who won, so the index is not needed.
template <class... W>
PresenceWake first(const std::variant<W...>& won) {
  return std::visit([](PresenceWake w) { return w; }, won);
}

}  // namespace

bool english_texts(std::string_view ui_language) {
  // "pt-BR" and "PT_br" both reduce to the two letters; without a separator the search gives npos
  // and substr keeps the whole tag. "por" and an empty tag count as English.
  auto primary = ui_language.substr(0, ui_language.find_first_of("-_"));
  bool portuguese = primary.size() == 2 && (primary[0] == 'p' || primary[0] == 'P') && (primary[1] == 't' || primary[1] == 'T');
  return !portuguese;
}

Activity presence_activity(const league::LiveGame& game, bool english, std::string_view site_origin) {
  Activity a;
  a.type = 0;
  a.details = details_of(game, english);
  // The second line is the origin without its scheme: after "https" the marker sits at 5, so the
  // text starts at 8. The paths below are appended as they are, so the origin must not end in a
  // slash.
  auto scheme_end = site_origin.find("://");
  a.state = std::string(scheme_end == std::string_view::npos ? site_origin : site_origin.substr(scheme_end + 3));
  a.start = game.started_at;
  a.large_image = std::string(site_origin) + "/icon-512.png";
  a.large_text = "Tovrel";
  if (english)
    a.buttons = {{"Be Tovrel", std::string(site_origin) + "/en"}};
  else
    a.buttons = {{"Seja Tovrel", std::string(site_origin)}};
  return a;
}

// Labels may come as plain strings or as objects with a string label; other entries are skipped,
// so the count can be below the array's length. Addresses are counted whatever their type. Null
// data gives an empty result.
StoredButtons stored_buttons(const json::Json& data) {
  StoredButtons out;
  if (!data.is_object()) return out;
  if (auto buttons = data.find("buttons"); buttons != data.end() && buttons->is_array()) {
    for (const auto& b : *buttons) {
      if (b.is_string()) {
        out.labels.push_back(b.get<std::string>());
      } else if (b.is_object()) {
        if (auto label = b.find("label"); label != b.end() && label->is_string()) out.labels.push_back(label->get<std::string>());
      }
    }
  }
  if (auto metadata = data.find("metadata"); metadata != data.end() && metadata->is_object()) {
    if (auto urls = metadata->find("button_urls"); urls != metadata->end() && urls->is_array()) out.urls = urls->size();
  }
  return out;
}

// The order of the checks matters: clearing comes first so the spacing cannot hold it back, then
// the unchanged activity, which costs no attempt, then the spacing. An equal activity without an
// open link is still sent again.
runtime::Task<std::optional<std::int64_t>> apply_presence(PresenceState& state, const PresenceHost& host,
                                                          runtime::Clock& clock, const std::optional<Activity>& activity,
                                                          runtime::Instant now) {
  if (!activity) co_return co_await clear_presence(state, host);
  if (state.last_shown && *state.last_shown == *activity && state.connection) co_return std::nullopt;
  if (state.last_attempt) {
    // Whole seconds, rounded up, so the retry never comes before the spacing is over.
    auto left = *state.last_attempt + kAttemptSpacing - now;
    if (left > runtime::Duration::zero()) co_return std::chrono::ceil<std::chrono::seconds>(left).count();
  }
  // Noted before connecting, so a failed attempt counts against the spacing too.
  state.last_attempt = now;

  std::optional<IpcError> failure;
  // An open link is reused. A connect and the send after it count as one attempt.
  if (!state.connection) {
    auto connecting = ipc_connect(*host.pipes, clock, host.application_id);
    auto link = co_await std::move(connecting);
    if (link)
      state.connection = std::move(*link);
    else
      failure = link.error();
  }
  if (!failure) {
    auto reply = co_await set_activity(*state.connection, activity, host.pid);
    if (reply) {
      auto stored = stored_buttons(*reply);
      bool image = reply->is_object() && reply->contains("assets") && (*reply)["assets"].is_object() &&
                   (*reply)["assets"].contains("large_image");
      log::info(log::kPresenceTarget, "discord stored the activity",
                {{"sent", activity->buttons.size()},
                 {"stored", stored.labels.size()},
                 {"urls", stored.urls},
                 {"labels", labels_text(stored.labels)},
                 {"image", image}});
      log::info(log::kPresenceTarget, "discord presence shown");
      state.last_shown = activity;
      state.warned = false;
      co_return std::nullopt;
    }
    // A link is not usable after an error, so the next attempt begins with a new handshake.
    state.connection.reset();
    failure = reply.error();
  }
  if (!state.warned)
    log::info(log::kPresenceTarget, "discord presence not shown", {{"reason", ipc_error_text(*failure)}});
  state.warned = true;
  state.last_shown.reset();
  co_return kAttemptSpacingS;
}

// Each combination has its own expression because an absent waiter cannot stand in an || chain.
// link_wake reads from the link, so it must be over before the caller sends on it again.
runtime::Task<PresenceWake> presence_wait(LiveSubscriber& live, runtime::Clock& clock, std::optional<std::int64_t> retry_s,
                                          IpcConnection* link) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (retry_s && link) co_return first(co_await (watch_wake(live) || retry_wake(clock, *retry_s) || link_wake(*link)));
  if (retry_s) co_return first(co_await (watch_wake(live) || retry_wake(clock, *retry_s)));
  if (link) co_return first(co_await (watch_wake(live) || link_wake(*link)));
  co_return co_await watch_wake(live);
}

runtime::Task<void> discord_presence(runtime::Clock& clock, PresenceSwitch presence_on, LiveSubscriber live, bool english,
                                     PresenceHost host) {
  PresenceState state;
  for (;;) {
    auto session = live.get();
    bool on = presence_on();
    std::optional<Activity> activity;
    if (session.game && on) activity = presence_activity(*session.game, english, host.site_origin);
    auto retry = co_await apply_presence(state, host, clock, activity, clock.steady());
    // The pointer leads into the state itself, so the connection must not be reset or replaced
    // during the wait.
    auto woke = co_await presence_wait(live, clock, retry, state.connection ? &*state.connection : nullptr);
    // With both fields gone the next turn connects and sends anew, while last_attempt still limits
    // how often a dropping link is retried. LiveChanged and RetryDue need no branch, as the next
    // turn recomputes everything.
    if (woke == PresenceWake::LinkLost) {
      state.connection.reset();
      state.last_shown.reset();
    } else if (woke == PresenceWake::SenderGone) {
      // Passing none ignores whatever session was last held and takes the clearing path, which the
      // spacing does not delay.
      const std::optional<Activity> none;
      co_await apply_presence(state, host, clock, none, clock.steady());
      co_return;
    }
  }
}

}  // namespace tvl::presence
