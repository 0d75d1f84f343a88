// What a started program gets of this one: standard input, output and error (and the installer
// its own file), whatever this program holds open; and every descriptor this program opens itself
// is close-on-exec, so not even a start outside the spawn layer would hand one on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "auth/loopback.hpp"
#include "net/http.hpp"
#include "platform/desktop.hpp"
#include "platform/factories.hpp"
#include "platform/input.hpp"
#include "platform/link_opener.hpp"
#include "platform/local_pipe.hpp"
#include "platform/processes.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/web/web_shell.hpp"
#include "support/env_set.hpp"
#include "support/fake_peer.hpp"
#include "support/fake_system.hpp"
#include "support/loop.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "updater/applier.hpp"
#include "updater/glue.hpp"
#include "updater/host.hpp"
#include "updater/signature.hpp"

namespace tvl {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// One start of the stand-in: its arguments and the numbers of the descriptors it had.
struct Report {
  pid_t pid = -1;
  std::string args;
  std::vector<std::string> fds;  // "<number> <what it names>"
  std::vector<int> numbers() const {
    std::vector<int> out;
    for (const auto& f : fds) out.push_back(std::stoi(f));
    return out;
  }
};

std::vector<Report> reports(const fs::path& folder) {
  std::vector<Report> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".tmp") continue;
    Report r;
    r.pid = static_cast<pid_t>(std::stol(e.path().filename().string()));
    std::ifstream in(e.path());
    std::getline(in, r.args);
    for (std::string line; std::getline(in, line);) r.fds.push_back(line);
    out.push_back(std::move(r));
  }
  return out;
}

// The open descriptors of this process, by number, with what each names.
std::map<int, std::string> open_descriptors() {
  std::map<int, std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec);
    out[std::stoi(e.path().filename().string())] = ec ? "?" : target.string();
  }
  return out;
}

// For a socket, its family, whether it listens, and its two ends (to tell the descriptors apart).
std::string socket_ends(int fd) {
  int domain = 0, listening = 0;
  socklen_t len = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return "";
  len = sizeof listening;
  (void)::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len);
  auto name = [](const sockaddr_storage& a) -> std::string {
    if (a.ss_family == AF_INET) return std::to_string(ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port));
    if (a.ss_family == AF_UNIX) return reinterpret_cast<const sockaddr_un&>(a).sun_path;
    return "-";
  };
  sockaddr_storage here{}, there{};
  socklen_t n1 = sizeof here, n2 = sizeof there;
  std::string out = domain == AF_UNIX ? " unix" : domain == AF_INET ? " inet" : " other";
  if (listening) out += " listening";
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&here), &n1) == 0) out += " here=" + name(here);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&there), &n2) == 0) out += " there=" + name(there);
  return out;
}

bool close_on_exec(int fd) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("flags:")) return (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) != 0;
  return true;  // closed meanwhile
}

class ChildDescriptors : public testing::Test {
 protected:
  test::TempDir dir;
  fs::path report_dir = dir / "reports";
  std::optional<test::EnvSet> report_env;

  void SetUp() override {
    fs::create_directories(report_dir);
    report_env.emplace("TVL_FD_REPORT", report_dir.c_str());
  }
  // The report of the start whose arguments satisfy `matches`, once it is written.
  Report report_of(const std::function<bool(const std::string&)>& matches) {
    std::optional<Report> found;
    EXPECT_TRUE(test::eventually([&] {
      for (auto& r : reports(report_dir))
        if (matches(r.args)) found = r;
      return found.has_value();
    })) << "no start of the stand-in";
    return found.value_or(Report{});
  }
};

// Starts the stand-in through every path the program starts programs by: the browser window,
// the link opener, the update hand-over, and the applier's installer and relaunch. Meanwhile the
// program holds a listener, a connection and a pipe a library left without close-on-exec.
TEST_F(ChildDescriptors, EveryStartedProgramGetsOnlyTheStandardDescriptors) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);
  test::Loop loop;
  auto listener = auth::bind_loopback(loop.executor(), 0);
  ASSERT_TRUE(listener);
  asio::ip::tcp::socket connection(loop.executor());
  connection.connect(listener->local_endpoint());

  // The browser window.
  {
    runtime::Runtime rt{2};
    fs::create_directories(dir / "launch");
    fs::permissions(dir / "launch", fs::perms::owner_all);
    shell::WebShellOptions options;
    options.executor = rt.executor();
    options.clock = &runtime::system_clock();
    options.viewer = {shell::Viewer::Kind::Chromium, TVL_FD_REPORT_BINARY, dir / "profile", dir / "launch", false};
    auto web = shell::WebShell::start(std::move(options));
    ASSERT_TRUE(web);
    shell::WindowConfig main;
    main.label = "main";
    main.visible = false;
    ASSERT_TRUE((*web)->build_window(main));
    ASSERT_TRUE((*web)->window("main")->show());
    auto r = report_of([](const std::string& a) { return a.starts_with("--app="); });
    EXPECT_EQ(r.numbers(), (std::vector<int>{0, 1, 2})) << testing::PrintToString(r.fds);
    (*web)->stop();
  }
  // The link opener, through the `xdg-open` first on PATH.
  {
    fs::create_directories(dir / "bin");
    fs::create_symlink(TVL_FD_REPORT_BINARY, dir / "bin" / "xdg-open");
    test::EnvSet path("PATH", (dir / "bin").c_str());
    ASSERT_TRUE(platform::make_link_opener()->open("https://tovrel.gg/x"));
    auto r = report_of([](const std::string& a) { return a == "https://tovrel.gg/x"; });
    EXPECT_EQ(r.numbers(), (std::vector<int>{0, 1, 2})) << testing::PrintToString(r.fds);
  }
  // The hand-over's start of the applier.
  {
    ASSERT_TRUE(updater::make_updater_host({})->start_detached(TVL_FD_REPORT_BINARY, {"--apply-update", "plan"}));
    auto r = report_of([](const std::string& a) { return a == "--apply-update plan"; });
    EXPECT_EQ(r.numbers(), (std::vector<int>{0, 1, 2})) << testing::PrintToString(r.fds);
  }
  // The applier: the installer has its own file as descriptor 3, and the program started again
  // has nothing more than the standard three.
  {
    auto updates = dir / "updates";
    fs::create_directories(updates);
    auto installer = updates / "Tovrel-App-0.1.46-setup.exe";
    fs::copy_file(TVL_FD_REPORT_BINARY, installer);
    fs::create_symlink(TVL_FD_REPORT_BINARY, updates / "tvl-fd-app");
    updater::Plan plan{0, installer.string(), (updates / "tvl-fd-app").string(), {"--stay"}, "0.1.45", "0.1.46",
                       (updates / "last-install.json").string(), updater::sha256_hex(test::TempDir::read(installer))};
    ASSERT_TRUE(updater::write_plan(updates / "apply-plan.json", plan));
    auto real_system = [](std::uint32_t pid) { return updater::make_apply_system(pid, platform::make_processes()); };
    EXPECT_EQ(updater::apply_update(updates / "apply-plan.json", real_system), 0);
    auto install = report_of([](const std::string& a) { return a == "/S /UPDATE"; });
    EXPECT_EQ(install.numbers(), (std::vector<int>{0, 1, 2, 3})) << testing::PrintToString(install.fds);
    if (install.fds.size() == 4) {
      EXPECT_EQ(install.fds[3], "3 " + installer.string());
    }
    auto relaunched = report_of([](const std::string& a) { return a == "--stay"; });
    EXPECT_EQ(relaunched.numbers(), (std::vector<int>{0, 1, 2})) << testing::PrintToString(relaunched.fds);
    ::kill(relaunched.pid, SIGKILL);
  }
  ::close(leaked[0]);
  ::close(leaked[1]);
}

// A socket of this user's own, served by the test, for the local pipe to open.
int serve_unix(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) ADD_FAILURE() << "listen";
  return fd;
}

// The program's listeners and connections (its own HTTP server and client, the sign-in listener
// with a connection, a local pipe), a program file held open and the display connections:
// every descriptor that appeared meanwhile is close-on-exec.
TEST_F(ChildDescriptors, EveryDescriptorTheProgramOpensIsCloseOnExec) {
  const auto before = open_descriptors();
  test::Loop loop;
  {
    test::FakePeer peer;  // the program's own HTTP server
    peer.route("GET", "/x", {.body = "ok"});
    net::HttpClient client({});
    auto answer = loop.run(client.send(net::Request{.url = peer.url() + "/x"}));
    ASSERT_TRUE(answer) << answer.error().text();

    auto listener = auth::bind_loopback(loop.executor(), 0);
    ASSERT_TRUE(listener);
    std::optional<auth::RedirectOutcome> outcome;
    loop.spawn([](auth::Listener& l, runtime::Clock& c, std::optional<auth::RedirectOutcome>& out) -> runtime::Task<void> {
      out = co_await auth::wait_for_redirect(l, "state", c);
    }(*listener, loop.clock, outcome));
    int browser = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener->local_endpoint().port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(browser, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    loop.settle();

    int discord = serve_unix(dir / "discord-ipc-0");
    test::FakeSystem system;
    system.environment["XDG_RUNTIME_DIR"] = dir.path().string();
    auto pipe = loop.run(platform::make_local_pipes(system)->open("discord-ipc-0"));
    EXPECT_NE(pipe, nullptr);

    auto held = platform::HeldProgram::open(TVL_FD_REPORT_BINARY);
    ASSERT_TRUE(held) << held.error();

    test::Xvfb xvfb;
    std::shared_ptr<platform::Input> input;
    std::shared_ptr<platform::Desktop> desktop;
    if (!xvfb.display().empty()) {
      input = platform::make_input(xvfb.display());
      desktop = platform::make_desktop(xvfb.display());
    }

    std::vector<std::string> inherited;
    for (const auto& [fd, target] : open_descriptors())
      if (!before.contains(fd) && fd != browser && fd != discord && !close_on_exec(fd))
        inherited.push_back(std::to_string(fd) + " " + target + socket_ends(fd));
    EXPECT_EQ(inherited, std::vector<std::string>{});

    const std::string callback = "GET /callback?state=state&code=c HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::write(browser, callback.data(), callback.size()), static_cast<ssize_t>(callback.size()));
    ASSERT_TRUE(test::eventually([&] {
      loop.settle();
      return outcome.has_value();
    }));
    ::close(browser);
    ::close(discord);
  }
}

}  // namespace
}  // namespace tvl
