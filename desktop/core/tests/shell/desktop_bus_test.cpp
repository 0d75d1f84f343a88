#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "app/tray.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/web/web_shell.hpp"
#include "support/fake_desktop_bus.hpp"
#include "support/process.hpp"

namespace tvl {
namespace {

using namespace std::chrono_literals;

// A web shell on the private bus, with the program's tray menu and a plain 32 x 32 icon.
struct BusShell {
  runtime::Runtime rt{2};
  std::unique_ptr<shell::WebShell> web;
  std::mutex mutex;
  std::vector<std::string> chosen;
  std::atomic<int> clicks{0};

  explicit BusShell(const std::string& bus_address) {
    shell::WebShellOptions options;
    options.executor = rt.executor();
    options.clock = &runtime::system_clock();
    options.config.product_name = "Tovrel";
    options.desktop_bus = bus_address;
    web = std::move(*shell::WebShell::start(std::move(options)));
  }
  ~BusShell() { web->stop(); }

  static shell::Image plain_icon() { return {32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 200)}; }
  // The menu's clicks go to `on_menu` when given, else to `chosen`.
  void show_tray(std::function<void(std::string_view)> on_menu = {}) {
    shell::TrayIcon icon;
    icon.id = "main";
    icon.tooltip = "Tovrel";
    icon.image = plain_icon();
    icon.menu = app::tray_menu(true);
    icon.on_menu = on_menu ? std::move(on_menu) : [this](std::string_view id) {
      std::lock_guard lock(mutex);
      chosen.emplace_back(id);
    };
    icon.on_click = [this](const shell::TrayClick& c) {
      if (c.button == shell::TrayClick::Button::Left && !c.down) ++clicks;
    };
    ASSERT_TRUE(web->set_tray(std::move(icon)));
  }
  std::vector<std::string> chosen_items() {
    std::lock_guard lock(mutex);
    return chosen;
  }
};

// The pixel at column x, row y of an ARGB32 pixmap as RGBA.
std::array<std::uint8_t, 4> rgba_at(const test::FakeDesktopBus::Pixmap& p, int x, int y) {
  auto i = static_cast<std::size_t>(y * p.width + x) * 4;
  return {p.argb[i + 1], p.argb[i + 2], p.argb[i + 3], p.argb[i]};
}

TEST(DesktopBus, TheTrayIsAStatusNotifierItemWithTheMenuAndItsClicks) {
  test::FakeDesktopBus bus;
  BusShell s(bus.address());
  s.show_tray();
  ASSERT_EQ(bus.registered(), std::vector<std::string>{"org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"});
  EXPECT_EQ(bus.tooltip(), "Tovrel");
  EXPECT_EQ(bus.title(), "Tovrel");
  auto icon = bus.icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  EXPECT_EQ(rgba_at(*icon, 24, 24), (std::array<std::uint8_t, 4>{200, 200, 200, 200}));

  auto menu = bus.layout();
  std::vector<std::string> seen;
  for (const auto& e : menu) seen.push_back(e.type == "separator" ? "-" : e.label);
  EXPECT_EQ(seen, (std::vector<std::string>{"Abrir Tovrel", "Tovrel", "-", "Ver no site", "Pausar gravação", "-", "Sair"}));
  ASSERT_EQ(menu.size(), 7u);
  EXPECT_FALSE(menu[1].enabled);  // the status line
  EXPECT_EQ(menu[4].toggle_type, "checkmark");
  EXPECT_EQ(menu[4].toggle_state, 0);

  // A click on the check item toggles it before its handler runs; a click on the icon is a
  // left click that came up.
  ASSERT_TRUE(bus.click(menu[4].id));
  ASSERT_TRUE(bus.click(menu[6].id));
  ASSERT_TRUE(bus.click(menu[1].id));  // disabled: nothing
  ASSERT_TRUE(bus.activate());
  ASSERT_TRUE(test::eventually([&] { return s.chosen_items().size() == 2 && s.clicks == 1; }));
  EXPECT_EQ(s.chosen_items(), (std::vector<std::string>{"rec", "quit"}));
  EXPECT_EQ(bus.layout()[4].toggle_state, 1);

  // What the status loop changes reaches the desktop: the tooltip, the word, the red dot.
  s.web->tray()->set_tooltip("Tovrel · Gravando · Em jogo");
  s.web->tray()->set_item_label("status", "Gravando · Em jogo");
  s.web->tray()->set_image(app::recording_icon(BusShell::plain_icon(), true));
  EXPECT_EQ(bus.tooltip(), "Tovrel · Gravando · Em jogo");
  EXPECT_EQ(bus.layout()[1].label, "Gravando · Em jogo");
  EXPECT_EQ(rgba_at(*bus.icon(), 24, 24), (std::array<std::uint8_t, 4>{230, 40, 50, 255}));
  EXPECT_EQ(rgba_at(*bus.icon(), 2, 2), (std::array<std::uint8_t, 4>{200, 200, 200, 200}));
}

TEST(DesktopBus, NotificationsGoToTheServiceWhenTheBusHasOne) {
  test::FakeDesktopBus bus;
  BusShell s(bus.address());
  log::Capture logs;
  EXPECT_TRUE(s.web->notify({"Nota nova", "Sua partida de Ahri recebeu nota B+"}));
  auto shown = bus.notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app_name, "Tovrel");
  EXPECT_EQ(shown[0].summary, "Nota nova");
  EXPECT_EQ(shown[0].body, "Sua partida de Ahri recebeu nota B+");
  EXPECT_TRUE(logs.named("notification").empty());
}

TEST(DesktopBus, WithoutAWatcherOrANotificationServiceTheTrayStaysAModelAndNoticesAreLogged) {
  test::FakeDesktopBus bus({.watcher = false, .notifications = false});
  log::Capture logs;
  BusShell s(bus.address());
  s.show_tray();
  s.web->tray()->set_tooltip("Tovrel · Em jogo");
  EXPECT_EQ(logs.named("tray icon not shown, the tray stays a model").size(), 1u);
  EXPECT_EQ(s.web->tray_model()->tooltip, "Tovrel · Em jogo");
  auto shown = s.web->notify({"Nota nova", "B+"});
  ASSERT_FALSE(shown);
  EXPECT_EQ(shell::error_text(shown.error()), "window operation failed: no notification service on the bus");
  ASSERT_EQ(logs.named("notification").size(), 1u);
  EXPECT_EQ(logs.named("notification")[0].field("body"), "B+");
}

constexpr const char* kQuitChildBus = "TVL_TRAY_CHILD_BUS";

// A program whose "Sair" ends it at once still answers the desktop's click: the answer is
// written before the click is handled. Without that, the desktop's call fails with NoReply.
TEST(DesktopBus, AClickThatEndsTheProgramIsAnsweredFirst) {
  if (std::getenv(kQuitChildBus)) GTEST_SKIP();
  test::FakeDesktopBus bus;
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (std::size_t round = 1; round <= 5; ++round) {
    test::Child child(self, {"--gtest_filter=DesktopBusChild.EndsAtOnceOnQuit"}, {{kQuitChildBus, bus.address()}});
    ASSERT_TRUE(test::eventually([&] { return bus.registered().size() == round; })) << child.output();
    EXPECT_TRUE(bus.click(7)) << "round " << round << ": " << bus.last_error();  // "Sair"
    EXPECT_EQ(child.wait(20s), 0) << child.output();
  }
}

TEST(DesktopBusChild, EndsAtOnceOnQuit) {
  const char* address = std::getenv(kQuitChildBus);
  if (!address) GTEST_SKIP() << "run by DesktopBus.AClickThatEndsTheProgramIsAnsweredFirst";
  // On one core the bus's writer thread cannot send an answer while the click is handled.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<unsigned>(::sched_getcpu()), &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  BusShell s(address);
  s.show_tray([](std::string_view id) {
    if (id == "quit") std::_Exit(0);
  });
  std::promise<void> never;
  never.get_future().wait_for(20s);
  FAIL() << "no click came";
}

}  // namespace
}  // namespace tvl
