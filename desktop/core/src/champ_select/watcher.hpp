#pragma once
// The one background task of the assistant: polls the League client while the member is in
// champion select, keeps the panel view current, starts the site requests and the automatic
// import, shows the windows, and every fifth tick runs the removal pass.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "champ_select/state.hpp"

namespace tvl::champ_select {

inline constexpr std::chrono::milliseconds kActivePeriod{700};
inline constexpr std::chrono::milliseconds kIdlePeriod{2'000};
inline constexpr std::uint32_t kRemovalEvery = 5;
// A champion the alias map lacks (one newer than the map) has the map asked again, this often at most.
inline constexpr std::chrono::seconds kNamesRefetchEvery{60};

// The site's team reading must be asked for again: the two alias lists, else none.
std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> comp_key(ChampSelect& cs,
                                                                                       const SessionSummary& summary);

// The automatic import on lock-in: the item set, the rune page only with autoRunes, never the spells.
runtime::Task<void> run_import(std::shared_ptr<ChampSelect> cs, shell::Shell& shell, bool auto_runes);

// The watcher's own state across ticks.
class Watcher {
 public:
  Watcher(std::shared_ptr<ChampSelect> cs, shell::Shell& shell) : cs_(std::move(cs)), shell_(shell) {}
  // One tick after its sleep; `was_active` is whether the view was active when the sleep began.
  runtime::Task<void> tick(bool was_active);
  // Forever: sleep 0.7 s while the view is active, else 2 s, then tick.
  runtime::Task<void> run();

 private:
  std::shared_ptr<ChampSelect> cs_;
  shell::Shell& shell_;
  // Fills the alias map while it is empty, and asks again when a champion of the session is not
  // in it (at most every `kNamesRefetchEvery`).
  runtime::Task<void> refresh_names(const CsClient& client, const SessionSummary& summary);

  std::uint32_t ticks_ = 0;
  std::optional<CsClient> client_;
  std::optional<runtime::Instant> names_asked_;
};

runtime::Task<void> watch_champ_select(shell::Shell& shell, std::shared_ptr<ChampSelect> cs);

}  // namespace tvl::champ_select
