#pragma once
// The updater's one pure state machine: fed one event with a context snapshot, it changes its
// record and answers the actions to start (check, download, install). It does no input or output,
// takes no lock and reads no clock: everything comes in the event and the context.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace tvl::updater {

// Where the update stands. Every kind but up-to-date and checking carries the update's version.
struct Phase {
  enum class Kind { UpToDate, Checking, Available, Downloading, Ready, Installing };
  Kind kind = Kind::UpToDate;
  std::string version;  // empty for UpToDate and Checking

  static Phase up_to_date() { return {}; }
  static Phase checking() { return {Kind::Checking, {}}; }
  static Phase available(std::string v) { return {Kind::Available, std::move(v)}; }
  static Phase downloading(std::string v) { return {Kind::Downloading, std::move(v)}; }
  static Phase ready(std::string v) { return {Kind::Ready, std::move(v)}; }
  static Phase installing(std::string v) { return {Kind::Installing, std::move(v)}; }
  bool has_version() const { return kind != Kind::UpToDate && kind != Kind::Checking; }
  bool operator==(const Phase&) const = default;
};
// {"kind":"ready","version":"0.1.46"}; up-to-date and checking carry no "version".
json::OrderedJson phase_json(const Phase& p);

// Why a ready update is not installed now.
enum class Hold { InGame, Busy, Grace, Click, Retry };
// "inGame", "busy", "grace", "click", "retry".
const char* hold_name(Hold h);

// An install of `version` failed recently; it is not tried again before `retry_until`.
struct RecentFailure {
  std::string version;
  std::uint64_t retry_until = 0;
  bool operator==(const RecentFailure&) const = default;
};
inline constexpr std::uint64_t kRetryAfterFailureS = 21'600;

struct UpdateMachine {
  Phase phase;
  std::optional<RecentFailure> recent_failure;
  std::uint64_t grace_until = 0;
  bool auto_update = true;
  bool clicked = false;       // the member pressed the update button
  bool kept_package = false;  // the ready package was kept from the last run and verified again
  bool operator==(const UpdateMachine&) const = default;
};

struct UpdateContext {
  std::string client_state;  // the League client's gameflow state; may be empty
  std::uint64_t now = 0;     // Unix seconds
  bool busy = false;
  bool in_game = false;
};

namespace event {
struct Start { std::optional<std::string> kept_version; };
struct CheckNow {};
struct CheckResult { std::optional<std::string> version; };
struct CheckFailed {};
struct Downloaded { std::string version; };
struct DownloadFailed {};
struct InstallFailed {};
struct InstallDeferred {};
struct Click {};
struct Tick {};
struct SetAutoUpdate { bool on = false; };
}  // namespace event
using UpdateEvent = std::variant<event::Start, event::CheckNow, event::CheckResult, event::CheckFailed,
                                 event::Downloaded, event::DownloadFailed, event::InstallFailed,
                                 event::InstallDeferred, event::Click, event::Tick, event::SetAutoUpdate>;

enum class UpdateAction { Check, Download, Install };

// Applies the event, then installs a ready update that nothing holds. At most two actions, in
// the order they are to be started.
std::vector<UpdateAction> update_step(UpdateMachine& m, const UpdateEvent& e, const UpdateContext& ctx);

// Why the machine's version would not be installed now; none when nothing holds it.
std::optional<Hold> update_hold(const UpdateMachine& m, const UpdateContext& ctx);

}  // namespace tvl::updater
