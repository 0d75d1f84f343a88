/*
 * Keeps the state behind the champion select panel: it turns a session reading into the view,
 * decides when a build has to be requested, and clears everything when the panel is hidden.
 * update_panel edits the shared view and answers whether it changed and which build to fetch,
 * leaving both actions to its caller. emit_champ_select is a bare signal without data; panel_json
 * renders the view itself. Where both locks are needed, panel_mutex is taken before
 * build_key_mutex, and other code has to keep that order to avoid a deadlock.
 */
#include "champ_select/state.hpp"

#include "league/phase.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "shell/shell.hpp"

namespace tvl::champ_select {

using json::OrderedJson;

namespace {

// The enemy portraits: a column near the client's right edge, one ninth of its height apart.
constexpr double kSlotX = 0.95625;
constexpr double kSlotCentreY = 0.40925925925925927;
constexpr double kSlotSpacing = 1.0 / 9.0;
constexpr double kSlotRadius = 1.0 / 24.0;
// The counter is a uint8; stopping at its maximum keeps it from wrapping to 0, which would make a
// long-held champion look unsettled.
constexpr std::uint8_t kSeenCap = 255;

OrderedJson champion_ref_json(const ChampionRef& c) { return OrderedJson{{"id", c.id}, {"alias", c.alias}}; }

}  // namespace

// A running game rules the assistant out whatever the other inputs say. An empty rank_set passes,
// while a set outside the three named ones does not.
bool assistant_wanted(const AssistantInputs& in) {
  if (league::in_game(league::phase_from(in.phase))) return false;
  if (!in.signed_in || !in.experimental) return false;
  return in.rank_set.empty() || in.rank_set == "platinum" || in.rank_set == "emerald" || in.rank_set == "diamond";
}

// Absent values are written as null and empty lists as [], so every key is present in each view.
OrderedJson panel_json(const PanelView& v) {
  OrderedJson o = OrderedJson::object();
  o["active"] = v.active;
  o["me"] = OrderedJson{{"championId", v.me.championId},
                        {"locked", v.me.locked},
                        {"role", v.me.role},
                        {"spell1", v.me.spell1},
                        {"spell2", v.me.spell2}};
  o["champion"] = v.champion ? champion_ref_json(*v.champion) : OrderedJson(nullptr);
  o["enemies"] = OrderedJson::array();
  for (const auto& e : v.enemies) o["enemies"].push_back(champion_ref_json(e));
  o["slots"] = OrderedJson::array();
  for (const auto& s : v.slots)
    o["slots"].push_back(OrderedJson{{"slot", s.slot}, {"of", s.of}, {"id", s.id}, {"alias", s.alias},
                                     {"role", s.role}, {"cx", s.cx}, {"cy", s.cy}, {"r", s.r}});
  o["reads"] = OrderedJson::array();
  for (const auto& r : v.reads) o["reads"].push_back(json::encode(r));
  o["turn"] = v.turn ? OrderedJson(*v.turn) : OrderedJson(nullptr);
  o["buildState"] = v.buildState;
  o["build"] = v.build ? build_json(*v.build) : OrderedJson(nullptr);
  o["importing"] = v.importing;
  o["imported"] = v.imported ? import_result_json(*v.imported) : OrderedJson(nullptr);
  o["rank"] = v.rank;
  o["autoRunes"] = v.autoRunes;
  return o;
}

// `clock` is kept as a plain pointer and must outlive the state. Without `windows` a NoWindows
// object stands in, so hide_panel can call it unchecked.
std::shared_ptr<ChampSelect> new_champ_select(std::shared_ptr<api::Api> api, std::filesystem::path imports_path,
                                              std::function<AssistantInputs()> inputs, LeagueAccess league,
                                              runtime::Clock& clock, std::shared_ptr<Windows> windows) {
  auto cs = std::make_shared<ChampSelect>();
  // Loaded before the path is moved away on the next line.
  cs->imports = load_imports(imports_path);
  cs->imports_path = std::move(imports_path);
  cs->api = std::move(api);
  cs->inputs = std::move(inputs);
  cs->league = std::move(league);
  cs->clock = &clock;
  cs->windows = windows ? std::move(windows) : std::make_shared<NoWindows>();
  return cs;
}

namespace {
// The destructor lowers the count when the task ends normally or by an exception. `cs` as a
// parameter outlives `done`, so the counter still exists at that moment.
runtime::Task<void> counted_task(std::shared_ptr<ChampSelect> cs, runtime::Task<void> task) {
  struct Done {
    ChampSelect& cs;
    ~Done() { --cs.tasks_running; }
  } done{*cs};
  co_await std::move(task);
}
}  // namespace

void start_task(shell::Shell& shell, std::shared_ptr<ChampSelect> cs, std::string name, runtime::Task<void> task) {
  // Raised before the spawn, so a task that waits to start is already counted.
  ++cs->tasks_running;
  runtime::spawn(shell.executor(), std::move(name), counted_task(cs, std::move(task)));
}

void emit_champ_select(shell::Shell& shell) { (void)shell.emit(shell::kEventChampSelect, nullptr); }

// Keeps the order of both lists: {a, b} against none gives "a,b|".
std::string comp_text(const std::vector<std::string>& mine, const std::vector<std::string>& theirs) {
  auto joined = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& a : list) out += (out.empty() ? "" : ",") + a;
    return out;
  };
  return joined(mine) + "|" + joined(theirs);
}

// An unknown id is kept and gets an empty alias.
ChampionRef alias_of(ChampSelect& cs, std::int64_t id) {
  return cs.names.with([&](const std::map<std::int64_t, std::string>& names) {
    auto it = names.find(id);
    return ChampionRef{id, it == names.end() ? std::string() : it->second};
  });
}

// Cells without a champion are skipped but still count for the position, so the others do not
// shift. For the ids {0, 64} there is one slot, 1 of 2, with cy = 0.40926 + 0.5 / 9 = 0.46481.
std::vector<EnemySlot> enemy_slots(const std::vector<std::int64_t>& enemies, const std::vector<std::string>& roles,
                                   const std::map<std::int64_t, std::string>& names) {
  std::vector<EnemySlot> out;
  const auto n = enemies.size();
  for (std::size_t m = 0; m < n; ++m) {
    if (enemies[m] <= 0) continue;
    auto it = names.find(enemies[m]);
    EnemySlot s;
    s.slot = m;
    s.of = n;
    s.id = enemies[m];
    s.alias = it == names.end() ? std::string() : it->second;
    s.role = m < roles.size() ? roles[m] : std::string();
    s.cx = kSlotX;
    s.cy = kSlotCentreY + (static_cast<double>(m) - (static_cast<double>(n) - 1) / 2) * kSlotSpacing;
    s.r = kSlotRadius;
    out.push_back(std::move(s));
  }
  return out;
}

PanelUpdate update_panel(ChampSelect& cs, const SessionSummary& summary, const AssistantInputs& in) {
  const ChampionRef mine = alias_of(cs, summary.me.champion);
  // Counts successive readings with the same champion: 1 on the first, 2 when the next reading
  // confirms it.
  const std::uint8_t stable = cs.seen.with([&](Seen& s) {
    if (s.champion == summary.me.champion) {
      if (s.ticks < kSeenCap) ++s.ticks;
    } else {
      s = {summary.me.champion, 1};
    }
    return s.ticks;
  });
  std::vector<ChampionRef> enemies;
  for (auto id : summary.theirs) enemies.push_back(alias_of(cs, id));
  auto slots = enemy_slots(summary.enemies, summary.enemyRoles, cs.names.get());

  PanelUpdate out;
  std::lock_guard panel(cs.panel_mutex);
  // Copied before any field changes, for the comparison at the end.
  const PanelView before = cs.panel;
  PanelView& v = cs.panel;
  v.active = true;
  v.me = {summary.me.champion, summary.me.locked, summary.me.role, summary.me.spell1, summary.me.spell2};
  v.champion = mine.id >= 1 ? std::optional<ChampionRef>(mine) : std::nullopt;
  v.enemies = std::move(enemies);
  v.slots = std::move(slots);
  v.turn = summary.open ? std::optional<std::string>(summary.open->kind) : std::nullopt;
  v.rank = in.rank_set;
  v.autoRunes = in.auto_runes;
  {
    std::lock_guard key_lock(cs.build_key_mutex);
    const BuildKey key{summary.me.role, summary.me.champion, in.rank_set};
    if (!(cs.build_key == key)) {
      // Keeps a champion hovered in passing from starting a request: it must appear in two
      // successive readings or be locked. Until then the old key and build stay, and
      // build_is_members refuses that build because the champions differ. Champion 0 clears the
      // view without waiting.
      const bool settled = (stable >= 2 || summary.me.locked) && valid_alias(mine.alias);
      if (key.champion == 0 || settled) {
        // Stored together with the request, so the next reading finds an equal key and does not
        // ask again.
        cs.build_key = key;
        v.build.reset();
        v.imported.reset();
        v.buildState = key.champion >= 1 ? "loading" : "idle";
        if (key.champion >= 1) out.request = BuildRequest{key, mine.alias};
      }
    }
  }
  out.changed = !(before == v);
  return out;
}

// The caller must hold panel_mutex, as the view is read here without locking it. While a new
// champion is not yet settled, the key still names the old one and the answer is false.
bool build_is_members(ChampSelect& cs) {
  if (!cs.panel.build || cs.panel.me.championId < 1) return false;
  // A build in the view is always that of the build key (a new key clears it).
  std::lock_guard key_lock(cs.build_key_mutex);
  return cs.build_key.champion == cs.panel.me.championId;
}

void hide_panel(ChampSelect& cs) {
  {
    std::lock_guard panel(cs.panel_mutex);
    // A second call ends here, so the windows are closed and the log line written once per shown
    // panel.
    if (!cs.panel.active) return;
    PanelView empty;
    // Rank and autoRunes outlast the champion select; the rest of the view starts over.
    empty.rank = cs.panel.rank;
    empty.autoRunes = cs.panel.autoRunes;
    cs.panel = std::move(empty);
  }
  {
    std::lock_guard key_lock(cs.build_key_mutex);
    // With the old key left in place, the same champion in the next champion select would compare
    // equal and no build would be requested.
    cs.build_key = {};
  }
  cs.seen.set({});
  {
    std::lock_guard auto_lock(cs.auto_import_mutex);
    cs.auto_import = 0;
  }
  cs.comp.set({});
  cs.answers.set({});
  cs.windows->put_client_back();
  log::info(log::kPanelTarget, "champ select panel hidden");
  cs.windows->close_panel_window();
  cs.windows->close_overlay();
}

// Returns a copy, so the caller can read it after the lock is released.
PanelView panel_snapshot(ChampSelect& cs) {
  std::lock_guard panel(cs.panel_mutex);
  return cs.panel;
}

}  // namespace tvl::champ_select
