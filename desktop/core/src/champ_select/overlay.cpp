// The enemy-pick overlay over the League client: built, fitted and owned by the client window,
// its visible part told to the pages, and the follower that lets the pointer through everywhere
// but over a hotspot or the card.
#include <cmath>
#include <limits>

#include "champ_select/desktop_windows.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/periodic.hpp"

namespace tvl::champ_select {

namespace {

// The portrait column and the hit squares, with the constants the page's hotspots use.
constexpr double kHitColumnX = 0.95625;
// Radius, spacing and centre are fractions of the client's height; only the column's x is one of
// its width. They equal 1/24, 1/9 and the centre that enemy_slots in panel.cpp hands to the pages,
// and must change together with those or the clickable squares drift away from the hotspots.
constexpr double kHitRadius = 0.041666666666666664;
constexpr double kHitSpacing = 0.1111111111111111;
constexpr double kHitCentreY = 0.40925925925925927;

// Applies the rounding `f`, then clamps: converting a double outside the int32 range is undefined
// in C++. 3e9 gives 2147483647, and NaN gives 0.
template <class F>
std::int32_t to_px(double v, F f) {
  if (std::isnan(v)) return 0;
  const double r = f(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// The end is exclusive: start 10 with length 5 covers 10 to 14, and a length of 0 or less covers
// nothing. The sum is made in 64 bits so that it cannot overflow.
bool in_px_span(std::int32_t v, std::int32_t start, std::int32_t length) {
  return v >= start && std::int64_t{v} < std::int64_t{start} + length;
}

}  // namespace

std::int32_t round_px(double v) { return to_px(v, [](double x) { return std::round(x); }); }
std::int32_t trunc_px(double v) { return to_px(v, [](double x) { return std::trunc(x); }); }
std::int32_t ceil_px(double v) { return to_px(v, [](double x) { return std::ceil(x); }); }

// Not focusable, so that a click on the overlay does not take the keyboard focus from the client.
shell::WindowConfig overlay_window_config() {
  auto c = assistant_window_config(kOverlayLabel, "champ-select-overlay.html", "Tovrel · Picks inimigos", {1280, 720});
  c.focusable = false;
  c.transparent = true;
  return c;
}

// For a client of 1280 x 720 the column's centre is at 1224 and the radius is 30. Slot 0 of 5 has
// its centre two spacings above the middle, 0.18704 * 720 = 134.67, so the box is left 1194, top
// 105, side 60.
HitBox hotspot_box(std::uint64_t slot, std::uint64_t of, std::int32_t width, std::int32_t height) {
  const double cxp = width * kHitColumnX;
  const double rp = height * kHitRadius;
  // In floating point: two cells sit half a spacing either side of the centre.
  const double k = of == 0 ? 1.0 : static_cast<double>(of);
  const double centre = (static_cast<double>(slot) - (k - 1) * 0.5) * kHitSpacing + kHitCentreY;
  return {round_px(cxp - rp), round_px(centre * height - rp), round_px(rp + rp)};
}

bool hotspot_hit(const std::vector<EnemySlot>& slots, std::int32_t width, std::int32_t height, std::int32_t hx,
                 std::int32_t hy) {
  if (slots.empty()) return false;
  // Left edge and side are the same for every slot, so any slot serves to test the column once
  // before the rows.
  const HitBox column = hotspot_box(0, 1, width, height);
  if (!in_px_span(hx, column.left, column.side)) return false;
  for (const auto& s : slots)
    if (in_px_span(hy, hotspot_box(s.slot, s.of, width, height).top, column.side)) return true;
  return false;
}

// The card's place and size are fractions of the client's size. The start is cut and the length
// rounded up: a width of 0.25 in a client of 1279 pixels is 319.75 and becomes 320.
bool card_hit(const Card& card, std::int32_t width, std::int32_t height, std::int32_t hx, std::int32_t hy) {
  if (!card.shown) return false;
  return in_px_span(hx, trunc_px(card.x * width), ceil_px(card.width * width)) &&
         in_px_span(hy, trunc_px(card.y * height), ceil_px(card.height * height));
}

// The overlap of work area and client as fractions of the client, 0 being its left or top edge. A
// client at x 1280, 1280 wide, in a work area ending at 1920 is visible from 0 to 0.5. No work
// area, an empty client or no overlap gives the default value.
Visible visible_part(std::optional<ScreenRect> work, ScreenRect client) {
  if (!work || client.width <= 0 || client.height <= 0) return {};
  const std::int64_t left = std::max(work->x, client.x), top = std::max(work->y, client.y);
  const std::int64_t right = std::min(std::int64_t{work->x} + work->width, std::int64_t{client.x} + client.width);
  const std::int64_t bottom = std::min(std::int64_t{work->y} + work->height, std::int64_t{client.y} + client.height);
  if (right <= left || bottom <= top) return {};
  const double w = client.width, h = client.height;
  return {static_cast<double>(left - client.x) / w, static_cast<double>(top - client.y) / h,
          static_cast<double>(right - client.x) / w, static_cast<double>(bottom - client.y) / h};
}

// Meant to be called repeatedly: one call builds the window, later ones fit it to the client's
// present place. Without a client window or its rectangle the overlay is closed.
void DesktopWindows::show_overlay(bool wanted) {
  if (!wanted) return close_overlay();
  const auto client = find_client_window();
  if (!client) return close_overlay();
  const auto rect = platform::screen_rect(*desktop_, *client);
  if (!rect) return close_overlay();
  // A different client window needs an overlay with a new owner, so the old one is closed and
  // built again below. On the first call the stored owner is 0 and this only resets the state.
  if (*client != overlay_owner_.load()) close_overlay();

  auto window = shell_.window(kOverlayLabel);
  if (!window) {
    auto built = shell_.build_window(overlay_window_config());
    if (!built) {
      log::warn(log::kOverlayTarget, "enemy pick overlay not built", {{"error", shell::error_text(built.error())}});
      return;
    }
    window = *built;
    (void)window->set_ignore_cursor_events(true);
    // Must agree with what the window was just told, because follow_once calls the window only
    // when this value changes.
    click_through_.store(true);
    (void)window->set_owner(*client);
    // From here on the follower works; it returns at once while the owner is 0.
    overlay_owner_.store(*client);
    log::info(log::kOverlayTarget, "enemy pick overlay shown");
  }
  auto overlay = window->native_handle();
  if (!overlay) {
    // Not on the screen yet: the shell opens it over the client, and the next call fits it.
    if (!desktop_->minimised(*client)) show_through_shell(*window, *rect);
    return;
  }
  if (desktop_->minimised(*client)) {
    (void)desktop_->show_window(*overlay, platform::ShowCommand::Hide);
    return;
  }
  (void)desktop_->set_window_pos(*overlay, {}, *rect, platform::kNoZOrder);
  (void)desktop_->show_window(*overlay, platform::ShowCommand::ShowNoActivate);

  const Visible v = visible_part(monitor_work_area(*client), *rect);
  std::shared_ptr<ChampSelect> cs;
  {
    std::lock_guard lock(cs_mutex_);
    // Only the pointer is fetched under the lock; the shared pointer keeps the state alive for the
    // work after it.
    cs = cs_.lock();
  }
  if (!cs) return;
  // Stores the new value and compares the old one with it, so repeated calls with an unmoved
  // client send no event.
  const bool changed = cs->visible.with([&](Visible& stored) { return !(std::exchange(stored, v) == v); });
  if (changed) emit_champ_select(shell_);
}

void DesktopWindows::close_overlay() {
  if (auto window = shell_.window(kOverlayLabel)) (void)window->close();
  // Stops follow_once from measuring against a window that no longer carries the overlay.
  overlay_owner_.store(0);
  std::shared_ptr<ChampSelect> cs;
  {
    std::lock_guard lock(cs_mutex_);
    cs = cs_.lock();
  }
  // Otherwise an overlay opened later would catch the pointer where the old card was.
  if (cs) cs->card.with([](Card& c) { c.shown = false; });
  click_through_.store(true);
}

// Decides from the pointer's place in the client whether clicks go through. The client's rectangle
// serves for the overlay too, since show_overlay gives both the same one.
void DesktopWindows::follow_once(ChampSelect& cs) {
  const WindowId owner = overlay_owner_.load();
  if (owner == 0) return;
  const auto rect = platform::screen_rect(*desktop_, owner);
  const auto pointer = desktop_->cursor();
  if (!rect || !pointer) return;
  const std::int32_t hx = static_cast<std::int32_t>(std::int64_t{pointer->x} - rect->x);
  const std::int32_t hy = static_cast<std::int32_t>(std::int64_t{pointer->y} - rect->y);
  // Copied before the card is locked, so the panel's lock and the card's are never held together.
  const auto slots = panel_snapshot(cs).slots;
  const bool hit = cs.card.with([&](const Card& card) {
    return hotspot_hit(slots, rect->width, rect->height, hx, hy) || card_hit(card, rect->width, rect->height, hx, hy);
  });
  const bool through = !hit;
  // The exchange returns the former state; if it is the same, the window is left alone, which
  // spares a call on each pass.
  if (click_through_.exchange(through) == through) return;
  if (auto window = shell_.window(kOverlayLabel)) (void)window->set_ignore_cursor_events(through);
}

runtime::Task<void> DesktopWindows::follow(std::shared_ptr<ChampSelect> cs) {
  // Whether the overlay was open when the wait began: only then does the pass after it follow.
  bool shown = shell_.window(kOverlayLabel) != nullptr;
  auto pace = [&shown] { return shown ? runtime::Duration(kFollowPeriod) : runtime::Duration(kFollowIdle); };
  // The lambdas refer to the local `shown`, which stays alive because this coroutine awaits the
  // loop to its end. A newly opened overlay is noticed at the end of an idle wait, and the shorter
  // period applies from then on.
  runtime::Periodic every{.target = std::string(log::kOverlayTarget), .failed = "overlay follow failed",
                          .period = kFollowIdle, .first = pace()};
  auto loop = runtime::run_periodic(*cs->clock, std::move(every), [&]() -> runtime::Task<runtime::Next> {
    if (shown) follow_once(*cs);
    shown = shell_.window(kOverlayLabel) != nullptr;
    co_return pace();
  });
  co_await std::move(loop);
}

runtime::TaskHandle start_overlay_follower(shell::Shell& shell, std::shared_ptr<DesktopWindows> windows,
                                           std::shared_ptr<ChampSelect> cs) {
  // The lambda captures nothing and takes its pointers as parameters, since a coroutine keeps
  // parameters in its frame while captures would vanish with the temporary lambda. `w` thereby
  // keeps the windows alive as long as the task runs.
  auto task = [](std::shared_ptr<DesktopWindows> w, std::shared_ptr<ChampSelect> cs) -> runtime::Task<void> {
    co_await w->follow(std::move(cs));
  }(windows, std::move(cs));
  return runtime::spawn(shell.executor(), "champ select overlay follower", std::move(task));
}

}  // namespace tvl::champ_select
