/*
 * Decides what the updater does next, from one event and a context snapshot. update_step first
 * lets transition move the phase and ask for a check or a download, then asks update_hold whether
 * a ready update may go on to installing. That second part runs after every event, so an update
 * held back by a game is installed by the first event that finds no hold left, even a Tick, which
 * changes nothing itself. All state lives in the caller's UpdateMachine.
 */
#include "updater/machine.hpp"

#include <type_traits>

#include "league/phase.hpp"

namespace tvl::updater {

namespace {

using Kind = Phase::Kind;

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::UpToDate: return "upToDate";
    case Kind::Checking: return "checking";
    case Kind::Available: return "available";
    case Kind::Downloading: return "downloading";
    case Kind::Ready: return "ready";
    case Kind::Installing: return "installing";
  }
  return "upToDate";
}

// The game client's states in which a ready update waits for the game.
bool client_in_game(const std::string& s) {
  const auto p = league::phase_from(s);
  return league::in_game(p) || p == league::Phase::ChampSelect;
}

// A check that finds the version already downloading, ready or installing changes nothing, so
// repeated checks do not restart the work. With "0.1.46" ready, a result of "0.1.46" returns here,
// while "0.1.47" replaces it and is downloaded if updates are automatic or the member clicked.
void check_result(UpdateMachine& m, const std::string& v, std::vector<UpdateAction>& out) {
  auto k = m.phase.kind;
  if ((k == Kind::Downloading || k == Kind::Ready || k == Kind::Installing) && m.phase.version == v) return;
  if (m.auto_update || m.clicked) {
    m.phase = Phase::downloading(v);
    m.kept_package = false;
    out.push_back(UpdateAction::Download);
    return;
  }
  // Compared before the phase is overwritten below; the kept-package mark survives only when the
  // same version is offered again.
  bool same = k == Kind::Available && m.phase.version == v;
  m.phase = Phase::available(v);
  if (!same) m.kept_package = false;
}

void transition(UpdateMachine& m, const UpdateEvent& e, const UpdateContext& ctx, std::vector<UpdateAction>& out) {
  // The kind before the event. The branches test this copy, so changing the phase inside one does
  // not affect its later tests.
  const Kind k = m.phase.kind;
  std::visit(
      [&](const auto& ev) {
        using E = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<E, event::Start>) {
          if (ev.kept_version) {
            m.phase = Phase::ready(*ev.kept_version);
            m.kept_package = true;
          }
          // The check is asked for even with a kept package, since a newer version may be out. If
          // nothing holds the kept one, update_step adds Install after this Check.
          out.push_back(UpdateAction::Check);
        } else if constexpr (std::is_same_v<E, event::CheckNow>) {
          if (k == Kind::UpToDate) {
            m.phase = Phase::checking();
            out.push_back(UpdateAction::Check);
          } else if (k == Kind::Available || k == Kind::Ready) {
            // The phase stays as it is, so the known version remains visible during the check.
            // While checking, downloading or installing, the request is ignored.
            out.push_back(UpdateAction::Check);
          }
        } else if constexpr (std::is_same_v<E, event::CheckResult>) {
          // An answer without a version withdraws an offered or downloading update, but a ready or
          // installing one stays.
          if (ev.version)
            check_result(m, *ev.version, out);
          else if (k == Kind::Checking || k == Kind::Available || k == Kind::Downloading)
            m.phase = Phase::up_to_date();
        } else if constexpr (std::is_same_v<E, event::CheckFailed>) {
          if (k == Kind::Checking) m.phase = Phase::up_to_date();
        } else if constexpr (std::is_same_v<E, event::Downloaded>) {
          m.phase = Phase::ready(ev.version);
          // update_hold tests now < grace_until, so at now = 1000 this stores 1000 and the test is
          // already false.
          m.grace_until = ctx.now;
        } else if constexpr (std::is_same_v<E, event::DownloadFailed>) {
          if (k == Kind::Downloading) m.phase = Phase::available(m.phase.version);
          m.clicked = false;
        } else if constexpr (std::is_same_v<E, event::InstallFailed>) {
          // Back to available and not ready, because the failed hand-over has discarded the
          // pending package and it must be downloaded again.
          if (m.phase.has_version()) m.phase = Phase::available(m.phase.version);
          m.clicked = false;
          m.kept_package = false;
        } else if constexpr (std::is_same_v<E, event::InstallDeferred>) {
          // The hold check in update_step follows in the same step: the update stays ready only if
          // this context still gives a hold, otherwise it goes straight to installing again.
          if (k == Kind::Installing) m.phase = Phase::ready(m.phase.version);
        } else if constexpr (std::is_same_v<E, event::Click>) {
          // Set in every phase. For a ready update nothing more is needed here: the click lifts
          // all holds, and update_step installs it in this same step.
          m.clicked = true;
          if (k == Kind::UpToDate) {
            m.phase = Phase::checking();
            out.push_back(UpdateAction::Check);
          } else if (k == Kind::Available) {
            m.phase = Phase::downloading(m.phase.version);
            out.push_back(UpdateAction::Download);
          }
        } else if constexpr (std::is_same_v<E, event::Tick>) {
        } else if constexpr (std::is_same_v<E, event::SetAutoUpdate>) {
          m.auto_update = ev.on;
          if (ev.on && k == Kind::Available) {
            m.phase = Phase::downloading(m.phase.version);
            out.push_back(UpdateAction::Download);
          }
        }
      },
      e);
}

}  // namespace

json::OrderedJson phase_json(const Phase& p) {
  json::OrderedJson j = json::OrderedJson::object();
  j["kind"] = kind_name(p.kind);
  if (p.has_version()) j["version"] = p.version;
  return j;
}

const char* hold_name(Hold h) {
  switch (h) {
    case Hold::InGame: return "inGame";
    case Hold::Busy: return "busy";
    case Hold::Grace: return "grace";
    case Hold::Click: return "click";
    case Hold::Retry: return "retry";
  }
  return "busy";
}

// The first match wins, so the order decides which reason is shown. A click overrides everything,
// even a running game; without one, a game is reported before the missing click or other work.
std::optional<Hold> update_hold(const UpdateMachine& m, const UpdateContext& ctx) {
  if (m.clicked) return std::nullopt;
  if (ctx.in_game) return Hold::InGame;
  if (client_in_game(ctx.client_state)) return Hold::InGame;
  if (!m.auto_update) return Hold::Click;
  if (ctx.busy) return Hold::Busy;
  // Only the version that failed is held. After "0.1.46" fails with retry_until 5000, it waits at
  // 4999 and is free at 5000, while "0.1.47" is not held by this at all.
  if (m.recent_failure && m.phase.has_version() && m.phase.version == m.recent_failure->version &&
      ctx.now < m.recent_failure->retry_until)
    return Hold::Retry;
  // A package kept from the last run skips the grace time, but not the holds above.
  if (m.kept_package) return std::nullopt;
  if (ctx.now < m.grace_until) return Hold::Grace;
  return std::nullopt;
}

std::vector<UpdateAction> update_step(UpdateMachine& m, const UpdateEvent& e, const UpdateContext& ctx) {
  std::vector<UpdateAction> out;
  transition(m, e, ctx, out);
  if (m.phase.kind == Kind::Ready && !update_hold(m, ctx)) {
    m.phase = Phase::installing(m.phase.version);
    out.push_back(UpdateAction::Install);
  }
  return out;
}

}  // namespace tvl::updater
