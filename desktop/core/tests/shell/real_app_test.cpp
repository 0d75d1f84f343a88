#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>

#include "files/data_dir.hpp"
#include "log/log.hpp"
#include "json/json.hpp"
#include "support/fake_desktop_bus.hpp"
#include "support/loopback_socket.hpp"
#include "support/own_mounts.hpp"
#include "support/process.hpp"
#include "support/real_app.hpp"
#include "support/recording_viewer.hpp"
#include "support/temp_dir.hpp"

namespace tvl {
namespace {

using namespace std::chrono_literals;

// What a page test in Chromium needs; empty when all of it is there.
std::string missing_page_tools(const std::string& modules) {
  if (::access("/usr/bin/node", X_OK) != 0) return "node";
  if (::access("/usr/bin/chromium", X_OK) != 0) return "chromium";
  if (!std::filesystem::exists(modules + "/playwright-core")) return "playwright-core";
  return "";
}

using test::isolated_env;
using test::make_private_folders;
std::string log_text(const test::TempDir& dir) { return test::TempDir::read(test::app_log_file(dir)); }

TEST(RealApp, ASecondStartHandsOverAndEndsAndTheFirstShowsItsWindow) {
  test::TempDir dir;
  auto env = isolated_env(dir);
  test::Child first(TVL_APP_BINARY, {}, env);
  const std::string shown = "DEBUG tvl_desktop::app: window shown reason=Launch";
  ASSERT_TRUE(test::eventually([&] { return test::occurrences(log_text(dir), shown) == 1; }));
  EXPECT_TRUE(test::eventually([&] { return first.output().find("window main http://127.0.0.1:") != std::string::npos; }));

  test::Child second(TVL_APP_BINARY, {}, env);
  EXPECT_EQ(second.wait(20s), 0);
  ASSERT_TRUE(test::eventually([&] { return test::occurrences(log_text(dir), shown) == 2; }));

  test::Child tray_start(TVL_APP_BINARY, {"--minimized"}, env);
  EXPECT_EQ(tray_start.wait(20s), 0);
  test::Child hidden_start(TVL_APP_BINARY, {"x", "--hidden"}, env);
  EXPECT_EQ(hidden_start.wait(20s), 0);
  ASSERT_TRUE(test::eventually([&] { return test::occurrences(log_text(dir), "second start") == 3; }));
  EXPECT_EQ(test::occurrences(log_text(dir), shown), 2);
  EXPECT_EQ(test::occurrences(log_text(dir), "started version="), 1);

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(20s), 0);
}

// Without a home or a session runtime folder, with every temporary name of the runtime folder taken
// (open to all, so refused), each start makes a folder of a new name: the second still finds the
// first through the data folder, hands over and ends, and the first shows its window again.
TEST(RealApp, WithTheTemporaryNamesTakenASecondStartStillHandsOver) {
  test::TempDir dir;
  auto env = isolated_env(dir);
  env["HOME"] = "";
  env["XDG_RUNTIME_DIR"] = "";
  env["TMPDIR"] = (dir / "tmp").string();
  const std::string own = "ai.quellfor.desktop-" + std::to_string(::geteuid());
  for (std::string name : {own, own + ".1", own + ".2", own + ".3", own + ".4", own + ".5", own + ".6", own + ".7",
                           own + ".8", own + ".9"}) {
    std::filesystem::create_directories(dir / "tmp" / name);
    std::filesystem::permissions(dir / "tmp" / name, std::filesystem::perms::all);
  }
  test::Child first(TVL_APP_BINARY, {}, env);
  const std::string shown = "DEBUG tvl_desktop::app: window shown reason=Launch";
  ASSERT_TRUE(test::eventually([&] { return test::occurrences(log_text(dir), shown) == 1; })) << first.output();
  EXPECT_EQ(test::occurrences(log_text(dir), "private folder of a new name"), 1) << log_text(dir);

  test::Child second(TVL_APP_BINARY, {}, env);
  EXPECT_EQ(second.wait(20s), 0) << second.output();
  EXPECT_TRUE(test::eventually([&] { return test::occurrences(log_text(dir), shown) == 2; })) << log_text(dir);
  EXPECT_EQ(test::occurrences(log_text(dir), "started version="), 1);
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(20s), 0);
}

// A data folder that cannot be written (a disk mounted read-only): the program, which then keeps
// no log, says so on its standard error, once, with the cause, and runs on.
TEST(RealApp, AReadOnlyDataFolderIsToldOnStandardErrorOnce) {
  if (!test::own_mounts_possible()) GTEST_SKIP() << "no mounts of its own on this machine";
  test::TempDir dir;
  const auto data = test::app_data_dir(dir);
  ASSERT_TRUE(files::create_layout(data));
  auto args = test::own_mounts_args();
  for (std::string a : {"/bin/sh", "-c", R"(mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@")"})
    args.push_back(a);
  args.push_back(data.string());
  args.push_back(TVL_APP_BINARY);
  test::Child app(test::kUnshareProgram, args, isolated_env(dir));
  ASSERT_TRUE(test::eventually([&] { return app.output().find("window main http://") != std::string::npos; }))
      << app.output();
  const std::string told = "cannot write its data folder " + data.string() + " (read-only filesystem or storage medium)";
  EXPECT_TRUE(test::eventually([&] { return app.output().find(told) != std::string::npos; })) << app.output();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
  EXPECT_EQ(test::occurrences(app.output(), told), 1) << app.output();
}

TEST(RealApp, HiddenStartShowsNothing) {
  test::TempDir dir;
  test::Child child(TVL_APP_BINARY, {"--hidden"}, isolated_env(dir));
  ASSERT_TRUE(test::eventually([&] { return test::occurrences(log_text(dir), "started version=") == 1; }));
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(20s), 0);
  auto log = log_text(dir);
  EXPECT_EQ(test::occurrences(log, "window shown"), 0) << log;
  EXPECT_EQ(child.output().find("window main"), std::string::npos);
}

// The program in the tray has its hardware surveyed by a child and maps none of the media
// libraries: they are loaded when a game is recorded or a clip cut.
TEST(RealApp, TheTrayStartMapsNoMediaLibrary) {
  test::TempDir dir;
  test::Child child(TVL_APP_BINARY, {"--hidden"}, isolated_env(dir));
  ASSERT_TRUE(test::eventually([&] { return test::occurrences(log_text(dir), "tvl_desktop::app: hardware ") == 1; }));
  const auto maps = test::TempDir::read("/proc/" + std::to_string(child.pid()) + "/maps");
  EXPECT_EQ(maps.find("libavcodec"), std::string::npos);
  EXPECT_EQ(maps.find("libavformat"), std::string::npos);
  EXPECT_EQ(maps.find("libswscale"), std::string::npos);
  EXPECT_EQ(test::occurrences(log_text(dir), "hardware survey child failed"), 0) << log_text(dir);
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait(20s), 0);
}

// GnuTLS, loaded only under libcurl's RTMP and LDAP libraries, asks the program at load whether
// to start itself, and the program's own answer is the one it gets (so it stays unstarted).
TEST(RealApp, GnuTlsAsksTheProgramWhetherToStartAtLoad) {
  test::Child child(TVL_APP_BINARY, {"--apply-update"}, {{"LD_DEBUG", "bindings"}});
  EXPECT_EQ(child.wait(20s), 2);
  const auto output = child.output();
  const auto line_end = output.find("normal symbol `_gnutls_global_init_skip'");
  ASSERT_NE(line_end, std::string::npos) << "libgnutls not loaded?";
  const auto line = output.substr(output.rfind('\n', line_end) + 1, line_end - output.rfind('\n', line_end));
  EXPECT_NE(line.find(std::string(" to ") + TVL_APP_BINARY + " [0]"), std::string::npos) << line;
}

TEST(RealApp, PagesInChromium) {
  const std::string modules = std::string(TVL_SOURCE_DIR) + "/desktop/web/node_modules";
  if (auto missing = missing_page_tools(modules); !missing.empty()) GTEST_SKIP() << missing << " missing";
  test::TempDir dir;
  auto env = isolated_env(dir);
  env["TVL_APP"] = TVL_APP_BINARY;
  env["NODE_PATH"] = modules;
  test::Child node("/usr/bin/node",
                   {"--test", std::string(TVL_SOURCE_DIR) + "/desktop/core/tests/shell/shell_real.test.js"}, env);
  auto code = node.wait(100s);
  EXPECT_EQ(code, 0) << node.output();
}

bool has_arg(const std::vector<std::string>& args, const std::string& arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

// The program on a private bus with a desktop's watcher and a browser that records its starts:
// the browser window closed from outside goes to the tray, the tray's items work over the bus.
TEST(RealApp, TrayOverTheBusAndTheViewerClosedToTheTray) {
  test::TempDir dir;
  test::FakeDesktopBus bus;
  test::RecordingViewer viewer;
  auto env = isolated_env(dir);
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  env["TVL_VIEWER"] = viewer.program().string();
  test::Child app(TVL_APP_BINARY, {}, env);
  ASSERT_TRUE(test::eventually([&] { return bus.registered().size() == 1 && viewer.runs().size() == 1; })) << app.output();
  auto first = viewer.runs()[0];
  // The main window at 90 % of the model's 1920 x 1040 work area, centred.
  EXPECT_TRUE(has_arg(first.args, "--window-size=700,936"));
  EXPECT_TRUE(has_arg(first.args, "--window-position=610,52"));

  auto menu = bus.layout();
  std::vector<std::string> labels;
  for (const auto& e : menu) labels.push_back(e.type == "separator" ? "-" : e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Abrir Tovrel", "Tovrel", "-", "Ver no site", "Pausar gravação", "-", "Sair"}));
  ASSERT_EQ(menu.size(), 7u);
  EXPECT_EQ(menu[4].toggle_type, "checkmark");
  EXPECT_EQ(bus.tooltip(), "Tovrel");

  // Closed from outside with closeToTray on (the default): hidden, the program stays.
  ::kill(first.pid, SIGTERM);
  ASSERT_TRUE(test::eventually([&] { return log_text(dir).find("viewer closed label=main") != std::string::npos; }));
  EXPECT_FALSE(app.wait(std::chrono::milliseconds(300)));
  EXPECT_EQ(viewer.runs().size(), 1u);

  // "Abrir Tovrel" opens a new browser window at the same size and place.
  ASSERT_TRUE(bus.click(menu[0].id)) << bus.last_error();
  ASSERT_TRUE(test::eventually([&] { return viewer.runs().size() == 2; }));
  auto second = viewer.runs()[1];
  EXPECT_TRUE(has_arg(second.args, "--window-size=700,936"));
  EXPECT_TRUE(has_arg(second.args, "--window-position=610,52"));

  // "Pausar gravação" turns recording off in settings.json.
  auto settings = dir / "data" / "ai.quellfor.desktop" / "settings.json";
  ASSERT_TRUE(bus.click(menu[4].id)) << bus.last_error();
  EXPECT_TRUE(test::eventually([&] {
    auto j = json::parse(test::TempDir::read(settings));
    return j && j->is_object() && j->contains("recording") && (*j)["recording"] == false;
  }));

  // "Sair" ends the program with code 0, and its browser window with it.
  ASSERT_TRUE(bus.click(menu[6].id)) << bus.last_error();
  EXPECT_EQ(app.wait(20s), 0);
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(second.pid); }));
}

TEST(RealApp, AWindowThatCannotOpenSaysWhyAndWhereItsPageIs) {
  test::TempDir dir;
  test::RecordingViewer viewer(1, "Running as root without --no-sandbox is not supported");
  auto env = isolated_env(dir);
  env["TVL_VIEWER"] = viewer.program().string();
  test::Child app(TVL_APP_BINARY, {}, env);
  ASSERT_TRUE(test::eventually([&] { return app.output().find("window main did not open") != std::string::npos; }));
  auto out = app.output();
  EXPECT_NE(out.find("ended with code 1 before its page opened); open http://127.0.0.1:"), std::string::npos) << out;
  EXPECT_NE(out.find("/index.html?label=main#"), std::string::npos) << out;
  // The log file is written by its own thread and may lag the line on stderr.
  std::string log;
  EXPECT_TRUE(test::eventually([&] {
    log = log_text(dir);
    return log.find("window not opened label=main reason=") != std::string::npos;
  })) << log;
  EXPECT_EQ(log.find("label=main#"), std::string::npos) << log;  // the log never gets the token
  EXPECT_FALSE(app.wait(std::chrono::milliseconds(300)));  // the program runs on
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

// Lockfiles another user left in folders the client search looks in (the install folder setting
// and two folders of the Riot installs file): a FIFO, a link to a device and a gigabyte file.
// Each is told in the search's summary, which is written again only when what the search finds
// changes (a client process of another test on this machine coming and going), and the program
// answers its window all along.
TEST(RealApp, HostileLockfilesAreRefusedAndTheProgramStaysResponsive) {
  // Far longer than a call takes, even on a loaded machine; a program stuck on a lockfile never
  // answers at all.
  constexpr auto kAnswerBound = 5s;
  test::TempDir dir;
  auto env = isolated_env(dir);
  const auto fifo = dir / "league-fifo", device = dir / "league-device", big = dir / "league-big";
  for (const auto& folder : {fifo, device, big}) std::filesystem::create_directories(folder);
  ASSERT_EQ(::mkfifo((fifo / "lockfile").c_str(), 0666), 0);
  std::filesystem::create_symlink("/dev/zero", device / "lockfile");
  dir.write("league-big/lockfile", "LeagueClient:1:9:tok:https");
  std::filesystem::resize_file(big / "lockfile", 1ull << 30);  // sparse
  dir.write("programdata/Riot Games/RiotClientInstalls.json",
            R"({"associated_client":{")" + device.string() + R"(":"x",")" + big.string() + R"(":"x"}})");
  env["VARDEN_LOL_DIR"] = fifo.string();
  env["ProgramData"] = (dir / "programdata").string();
  test::Child app(TVL_APP_BINARY, {}, env);
  std::optional<test::WindowAddress> window;
  ASSERT_TRUE(test::eventually([&] { return (window = test::main_window_address(app.output())).has_value(); }));

  const std::string summary = " INFO tvl_desktop::locate: client search attempts=";
  const std::vector<std::string> refusals{(fifo / "lockfile").string() + ": not a regular file",
                                          (device / "lockfile").string() + ": not a regular file",
                                          (big / "lockfile").string() + ": larger than 65536 bytes"};
  // The search's summaries in order, what each found.
  auto summaries = [&] {
    std::vector<std::string> found;
    std::istringstream log(log_text(dir));
    for (std::string line; std::getline(log, line);)
      if (auto at = line.find(summary); at != std::string::npos) found.push_back(line.substr(at));
    return found;
  };
  auto told = [&](const std::string& refusal) {
    const auto found = summaries();
    return std::ranges::any_of(found, [&](const auto& s) { return s.find("lockfile " + refusal) != std::string::npos; });
  };
  for (const auto& refusal : refusals)
    EXPECT_TRUE(test::eventually([&] { return told(refusal); }, 60s)) << refusal << "\n" << log_text(dir);
  auto reply = test::bridge_call(*window, "view", kAnswerBound);
  ASSERT_TRUE(reply) << "no answer within " << kAnswerBound.count() << " s";
  EXPECT_NE(reply->find(R"("ok":true)"), std::string::npos) << *reply;
  // A search that finds what the one before found tells nothing again.
  const auto all = summaries();
  EXPECT_EQ(std::ranges::adjacent_find(all), all.end()) << log_text(dir);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
}

// Every state file of the data folder a FIFO: each is set aside with one clear line, never
// opened, and the program shows its window, answers its commands and ends on SIGTERM. (A FIFO read
// blocks until someone writes to it: the start, the one runtime thread or a thread of the blocking
// pool would wait for good.)
TEST(RealApp, StateFilesThatAreFifosAreSetAsideAndTheProgramAnswers) {
  // Far longer than a call takes, even on a loaded machine; a program stuck on a FIFO never
  // answers at all.
  constexpr auto kAnswerBound = 5s;
  test::TempDir dir;
  auto env = isolated_env(dir);
  const auto data = test::app_data_dir(dir);
  ASSERT_TRUE(files::create_layout(data));
  for (const char* folder : {"combos", "updates"}) {
    std::filesystem::create_directories(data / folder);
    std::filesystem::permissions(data / folder, std::filesystem::perms::owner_all);
  }
  const std::vector<std::string> states{"settings.json",   "sync.json",     "clip-deletes.json",   "account.json",
                                        "finished.json",   "imports.json",  "combos/catalog.json", "updates/prefs.json"};
  for (const auto& state : states) ASSERT_EQ(::mkfifo((data / state).c_str(), 0600), 0) << state;
  test::Child app(TVL_APP_BINARY, {}, env);
  std::optional<test::WindowAddress> window;
  ASSERT_TRUE(test::eventually([&] { return (window = test::main_window_address(app.output())).has_value(); }))
      << app.output();

  auto set_aside = [&](const std::string& state) {
    const auto file = (data / state).string();
    return test::occurrences(log_text(dir), "state file not a regular file, kept aside file=" + file + " kept=" + file +
                                                ".bad");
  };
  for (const auto& state : states)
    EXPECT_TRUE(test::eventually([&] { return set_aside(state) > 0; }, 60s)) << state << "\n" << log_text(dir);
  auto view = test::bridge_call(*window, "view", kAnswerBound);
  ASSERT_TRUE(view) << "view: no answer within " << kAnswerBound.count() << " s";
  EXPECT_NE(view->find(R"("ok":true)"), std::string::npos) << *view;
  // A provider the sign-in does not know is answered by the command's own task, on the runtime's
  // thread, without a browser.
  auto sign_in = test::bridge_call(*window, "sign_in", kAnswerBound, R"({"provider":"nobody"})");
  ASSERT_TRUE(sign_in) << "sign_in: no answer within " << kAnswerBound.count() << " s";
  EXPECT_NE(sign_in->find("unknown provider"), std::string::npos) << *sign_in;
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
  for (const auto& state : states) {
    EXPECT_EQ(set_aside(state), 1) << state;
    struct stat st {};
    EXPECT_EQ(::stat((data / (state + ".bad")).c_str(), &st), 0) << state;
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << state;
  }
}

// The head of the program's answer to a page of the member's user that asks for the bridge from
// an origin of its own (refused); empty when none came within 20 s.
std::string bridge_asked_from(std::uint16_t port, const std::string& origin) {
  int fd = test::connect_loopback(port);
  if (fd < 0) return {};
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string ask = "GET /__tvl/ws?label=main&token=guessed HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " + origin + "\r\n\r\n";
  std::string head;
  if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
    char buf[4096];
    for (ssize_t n; head.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      head.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return head;
}

// Thirty refused bridge requests, then SIGTERM within the minute: the log has the twenty of the
// kind's share and the count of the ten it held back, with the first and the last of them.
TEST(RealApp, WhatTheLogHeldBackIsWrittenWhenTheProgramEnds) {
  test::TempDir dir;
  test::Child app(TVL_APP_BINARY, {}, isolated_env(dir));
  std::optional<test::WindowAddress> window;
  ASSERT_TRUE(test::eventually([&] { return (window = test::main_window_address(app.output())).has_value(); }));
  constexpr int kAsked = log::kRepeatsPerMinute + 10;
  for (int i = 1; i <= kAsked; ++i) {
    auto head = bridge_asked_from(window->port, "http://page-" + std::to_string(i) + ".example");
    ASSERT_TRUE(head.starts_with("HTTP/1.1 403")) << i << ": " << head;
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
  const auto log = log_text(dir);
  EXPECT_EQ(test::occurrences(log, "WARN tvl_desktop::shell: bridge connection refused origin="),
            log::kRepeatsPerMinute) << log;
  const auto count = log.find("repeated lines not written line=\"bridge connection refused\" count=10 first=");
  ASSERT_NE(count, std::string::npos) << log;
  const auto line = log.substr(count, log.find('\n', count) - count);
  EXPECT_NE(line.find("Z origin=http://page-21.example\" last="), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("Z origin=http://page-30.example\"")) << line;
}

// A fresh home under umask 000: every folder the program makes for itself (parents included:
// the configuration, data and runtime folders) is the member's alone.
TEST(RealApp, UnderAnOpenUmaskEveryFolderItMakesIsPrivate) {
  test::TempDir dir;
  auto env = isolated_env(dir);
  const auto entry = dir / "config" / "autostart" / "ai.quellfor.desktop.desktop";
  const auto before = ::umask(0);
  test::Child app(TVL_APP_BINARY, {"--hidden"}, env);
  ::umask(before);
  ASSERT_TRUE(test::eventually([&] {
    return test::occurrences(log_text(dir), "started version=") == 1 && std::filesystem::exists(entry);
  }));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20s), 0);
  std::vector<std::string> open;
  int folders = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!e.is_directory() || e.is_symlink()) continue;
    ++folders;
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    if ((st.st_mode & 07777) == 0700) continue;
    std::ostringstream mode;
    mode << e.path().string() << " " << std::oct << (st.st_mode & 07777);
    open.push_back(mode.str());
  }
  EXPECT_GE(folders, 8) << "the data, configuration and runtime folders";
  EXPECT_EQ(open, std::vector<std::string>{});
}

// Sign-in through the browser, the account on Início, a restart, a setting, the sign-out: the
// program runs under a private session bus with its own unlocked keyring.
TEST(RealApp, MemberJourneyInChromium) {
  const std::string modules = std::string(TVL_SOURCE_DIR) + "/desktop/web/node_modules";
  if (auto missing = missing_page_tools(modules); !missing.empty()) GTEST_SKIP() << missing << " missing";
  for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " missing";
  test::TempDir dir;
  make_private_folders(dir);
  auto env = isolated_env(dir);
  env["TVL_APP"] = TVL_APP_BINARY;
  env["NODE_PATH"] = modules;
  test::Child node("/usr/bin/dbus-run-session",
                   {"--", "/usr/bin/node", "--test",
                    std::string(TVL_SOURCE_DIR) + "/desktop/core/tests/shell/journey.test.js"},
                   env);
  auto code = node.wait(100s);
  EXPECT_EQ(code, 0) << node.output();
}

}  // namespace
}  // namespace tvl
