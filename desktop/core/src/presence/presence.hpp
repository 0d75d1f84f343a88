#pragma once
// The member's game in the Discord client: one task watches the live session and the
// discordPresence switch, builds the activity and makes Discord show it, or nothing, over its own
// link, with attempts at least 15 seconds apart and only the first failure logged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/origins.hpp"
#include "json/json.hpp"
#include "league/live.hpp"
#include "platform/local_pipe.hpp"
#include "presence/ipc.hpp"
#include "runtime/clock.hpp"
#include "runtime/watch.hpp"

namespace tvl::presence {

// The Discord application the activity is shown for (a public id, not a secret).
inline constexpr std::string_view kDiscordApplicationId = "1318862004913455205";
// The site the button, the picture and the second line name: the site API's first built-in
// origin, never the one the site API has chosen.
inline constexpr std::string_view kPresenceSiteOrigin = api::kBuiltInOrigins.substr(0, api::kBuiltInOrigins.find(','));
// Least time between two attempts to connect or send, and the retry after a failure.
inline constexpr std::int64_t kAttemptSpacingS = 15;
inline constexpr std::chrono::seconds kAttemptSpacing{kAttemptSpacingS};
// Longest first line Discord is given, in bytes.
inline constexpr std::size_t kMaxDetailsBytes = 128;

// What the presence needs of the machine and its settings.
struct PresenceHost {
  std::shared_ptr<platform::LocalPipes> pipes;
  std::uint32_t pid = 0;
  std::string application_id = std::string(kDiscordApplicationId);
  std::string site_origin = std::string(kPresenceSiteOrigin);
};

// English texts unless the user-interface language (a tag such as "pt-BR") is Portuguese.
bool english_texts(std::string_view ui_language);

// The activity of a game in progress.
Activity presence_activity(const league::LiveGame& game, bool english, std::string_view site_origin = kPresenceSiteOrigin);

// The button labels and the number of button addresses Discord's reply says it stored.
struct StoredButtons {
  std::vector<std::string> labels;
  std::size_t urls = 0;
  bool operator==(const StoredButtons&) const = default;
};
StoredButtons stored_buttons(const json::Json& data);

// Owned by the presence task alone.
struct PresenceState {
  std::optional<runtime::Instant> last_attempt;  // monotonic time of the last connect or send
  std::optional<IpcConnection> connection;
  std::optional<Activity> last_shown;        // what Discord accepted last
  bool warned = false;                       // "discord presence not shown" logged since the last success or clear
};

// Makes Discord show `activity`, or nothing for none; answers nothing when done, else the seconds
// after which it wants to be called again. `now` is monotonic, so a wall clock set back or
// forward changes no spacing.
runtime::Task<std::optional<std::int64_t>> apply_presence(PresenceState& state, const PresenceHost& host,
                                                          runtime::Clock& clock, const std::optional<Activity>& activity,
                                                          runtime::Instant now);

using LiveSubscriber = runtime::Watch<league::LiveSession>::Subscriber;

enum class PresenceWake {
  LiveChanged,  // a new live session, or the same one announced again
  SenderGone,   // the live-session watch is gone
  RetryDue,
  LinkLost,     // the open link failed while idle
};

// The first of the task's wake-ups: the watch always, the retry timer when `retry_s` is set
// (at least one second), the link's end while `link` is open. The others are abandoned.
runtime::Task<PresenceWake> presence_wait(LiveSubscriber& live, runtime::Clock& clock, std::optional<std::int64_t> retry_s,
                                          IpcConnection* link);

// Reads the member's presence switch; asked again at every wake-up.
using PresenceSwitch = std::function<bool()>;

// The task: runs until the live-session watch is gone, then clears what it showed.
runtime::Task<void> discord_presence(runtime::Clock& clock, PresenceSwitch presence_on, LiveSubscriber live, bool english,
                                     PresenceHost host);

}  // namespace tvl::presence
