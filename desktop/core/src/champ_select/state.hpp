#pragma once
// The assistant's shared state, built once at setup and shared by reference count between the
// watcher, the site tasks, the import and the commands; and the panel view the pages draw.
// Each part that changes has its own lock, none held across a request. Lock order: panel, then
// build key, auto import or imports inside it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "champ_select/build.hpp"
#include "champ_select/client.hpp"
#include "champ_select/documents.hpp"
#include "champ_select/imports.hpp"
#include "champ_select/windows.hpp"
#include "json/json.hpp"
#include "runtime/clock.hpp"
#include "runtime/locked.hpp"

namespace tvl::api {
class Api;
}
namespace tvl::shell {
class Shell;
}

namespace tvl::champ_select {


struct AssistantInputs {
  std::string rank_set;
  std::string phase;
  bool signed_in = false;
  bool experimental = false;
  bool auto_runes = false;
  bool push_client = false;
  bool operator==(const AssistantInputs&) const = default;
};

// The gate: not in a game, signed in with the experimental switch on, and a known rank set.
bool assistant_wanted(const AssistantInputs& in);

struct ChampionRef {
  std::int64_t id = 0;
  std::string alias;
  bool operator==(const ChampionRef&) const = default;
};

struct PanelMe {
  std::int64_t championId = 0;
  bool locked = false;
  std::string role;
  std::int64_t spell1 = 0;
  std::int64_t spell2 = 0;
  bool operator==(const PanelMe&) const = default;
};

// One overlay hotspot over an enemy portrait, as fractions of the client window.
struct EnemySlot {
  std::uint64_t slot = 0;
  std::uint64_t of = 0;
  std::int64_t id = 0;
  std::string alias;
  std::string role;
  double cx = 0, cy = 0, r = 0;
  bool operator==(const EnemySlot&) const = default;
};

struct PanelView {
  bool active = false;
  PanelMe me;
  std::optional<ChampionRef> champion;
  std::vector<ChampionRef> enemies;
  std::vector<EnemySlot> slots;
  std::vector<Read> reads;
  std::optional<std::string> turn;
  std::string buildState = "idle";
  std::optional<Build> build;
  bool importing = false;
  std::optional<ImportResult> imported;
  std::string rank;
  bool autoRunes = false;
  bool operator==(const PanelView&) const = default;
};

json::OrderedJson panel_json(const PanelView& view);

struct BuildKey {
  std::string role;
  std::int64_t champion = 0;
  std::string rank;
  bool operator==(const BuildKey&) const = default;
};

struct BuildRequest {
  BuildKey key;
  std::string alias;
  bool operator==(const BuildRequest&) const = default;
};

struct Seen {
  std::int64_t champion = 0;
  std::uint8_t ticks = 0;
};

// Where the overlay page's card is, and the part of the overlay on the screen (fractions).
struct Card {
  bool shown = false;
  double x = 0, y = 0, width = 0, height = 0;
};
struct Visible {
  double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
  bool operator==(const Visible&) const = default;
};

struct ChampSelect {
  std::filesystem::path imports_path;
  std::shared_ptr<api::Api> api;
  std::function<AssistantInputs()> inputs;
  LeagueAccess league;
  runtime::Clock* clock = nullptr;
  std::shared_ptr<Windows> windows = std::make_shared<NoWindows>();

  std::mutex panel_mutex;
  PanelView panel;
  runtime::Locked<std::map<std::int64_t, std::string>> names;
  std::mutex build_key_mutex;  // inside the panel lock, or alone
  BuildKey build_key;
  runtime::Locked<Seen> seen;
  std::mutex auto_import_mutex;  // inside the panel lock, or alone
  std::int64_t auto_import = 0;
  runtime::Locked<std::map<std::string, std::optional<json::Json>>> answers;
  std::mutex imports_mutex;  // inside the panel lock, or alone; held across the file save
  Imports imports;
  // What imports merged since the removal pass last copied the record (under the same lock).
  Imports merged_since_pass;
  runtime::Locked<std::string> comp;
  runtime::Locked<Card> card;
  runtime::Locked<Visible> visible;
  // Site and import tasks started by the watcher that have not ended yet.
  std::atomic<int> tasks_running{0};
};

std::shared_ptr<ChampSelect> new_champ_select(std::shared_ptr<api::Api> api, std::filesystem::path imports_path,
                                              std::function<AssistantInputs()> inputs, LeagueAccess league,
                                              runtime::Clock& clock,
                                              std::shared_ptr<Windows> windows = std::make_shared<NoWindows>());

// Starts one of the watcher's short tasks on the shell's runtime, counted in `tasks_running`.
void start_task(shell::Shell& shell, std::shared_ptr<ChampSelect> cs, std::string name, runtime::Task<void> task);

// Sends "tvl://champ-select" with no payload to every window; a failure is ignored.
void emit_champ_select(shell::Shell& shell);

// The team-reading key: the mine aliases joined by ",", "|", the theirs aliases joined by ",".
std::string comp_text(const std::vector<std::string>& mine, const std::vector<std::string>& theirs);

// --- panel view ---
struct PanelUpdate {
  bool changed = false;
  std::optional<BuildRequest> request;
};
ChampionRef alias_of(ChampSelect& cs, std::int64_t id);
std::vector<EnemySlot> enemy_slots(const std::vector<std::int64_t>& enemies, const std::vector<std::string>& roles,
                                   const std::map<std::int64_t, std::string>& names);
PanelUpdate update_panel(ChampSelect& cs, const SessionSummary& summary, const AssistantInputs& in);
// The view holds a build and it is the one of the member's own champion (locked or hovered), not
// one kept from an earlier champion. Called with the panel lock held; takes the build-key lock.
bool build_is_members(ChampSelect& cs);
void hide_panel(ChampSelect& cs);
PanelView panel_snapshot(ChampSelect& cs);

}  // namespace tvl::champ_select
