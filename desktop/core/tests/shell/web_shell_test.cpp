#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "files/private_folder.hpp"
#include "json/json.hpp"
#include "platform/peer_user.hpp"
#include "runtime/runtime.hpp"
#include "shell/web/web_shell.hpp"
#include "support/case_name.hpp"
#include "support/loop.hpp"
#include "support/other_user.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tvl {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

using namespace std::chrono_literals;

struct Shell {
  runtime::Runtime rt{2};
  std::unique_ptr<shell::WebShell> web;
  std::shared_ptr<shell::Channel> channel;  // the last one a call passed
  std::mutex mutex;

  explicit Shell(shell::Viewer viewer = {}, runtime::Clock* clock = &runtime::system_clock()) {
    shell::WebShellOptions options;
    options.executor = rt.executor();
    options.viewer = std::move(viewer);
    options.clock = clock;
    web = std::move(*shell::WebShell::start(std::move(options)));
    web->set_command_handler([this](shell::Invoke call) {
      if (call.command == "rows") {
        call.reply->resolve_text({R"([{"id":"b","n":2},{"id":"a","n":1}])"});
        return true;
      }
      if (call.command != "stream") return false;
      auto c = call.channels.at("onEvent");
      (void)c->send(1);
      (void)c->send(2);
      {
        std::lock_guard lock(mutex);
        channel = c;
      }
      call.reply->resolve("done");
      return true;
    });
    shell::WindowConfig main;
    main.label = "main";
    main.visible = false;
    (void)web->build_window(main);
  }
  ~Shell() { web->stop(); }
  std::string token() {
    auto a = web->window_address("main");
    return a.substr(a.find('#') + 1);
  }
};

struct Page {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws{io};
  Page(std::uint16_t port, const std::string& token) {
    auto host = "127.0.0.1:" + std::to_string(port);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws.set_option(beast::websocket::stream_base::decorator(
        [host](beast::websocket::request_type& req) { req.set(beast::http::field::origin, "http://" + host); }));
    ws.handshake(host, "/__tvl/ws?label=main&token=" + token);
  }
  void send(const json::Json& j) { ws.write(asio::buffer(json::write_compact(j))); }
  json::Json read() {
    beast::flat_buffer b;
    ws.read(b);
    return *json::parse(beast::buffers_to_string(b.data()));
  }
};

TEST(WebShell, ChannelMessagesComeBeforeTheReplyAndFailOnceThePageIsGone) {
  Shell s;
  {
    Page page(s.web->port(), s.token());
    page.send({{"t", "invoke"}, {"id", 7}, {"cmd", "stream"}, {"args", {{"onEvent", {{"__tvlChannel", 3}}}}}});
    EXPECT_EQ(page.read(), (json::Json{{"t", "channel"}, {"channel", 3}, {"message", 1}}));
    EXPECT_EQ(page.read(), (json::Json{{"t", "channel"}, {"channel", 3}, {"message", 2}}));
    EXPECT_EQ(page.read(), (json::Json{{"t", "reply"}, {"id", 7}, {"ok", true}, {"value", "done"}}));

    page.send({{"t", "invoke"}, {"id", 8}, {"cmd", "View"}, {"args", json::Json::object()}});
    EXPECT_EQ(page.read(), (json::Json{{"t", "reply"}, {"id", 8}, {"ok", false}, {"error", "Command View not found"}}));

    // An answer already written as JSON text reaches the page as the same reply.
    page.send({{"t", "invoke"}, {"id", 9}, {"cmd", "rows"}, {"args", json::Json::object()}});
    EXPECT_EQ(page.read(), (json::Json{{"t", "reply"},
                                       {"id", 9},
                                       {"ok", true},
                                       {"value", json::Json::array({{{"id", "b"}, {"n", 2}}, {{"id", "a"}, {"n", 1}}})}}));

    ASSERT_TRUE(s.web->emit_to("main", "tvl://grades", "m1"));
    EXPECT_EQ(page.read(), (json::Json{{"t", "event"}, {"event", "tvl://grades"}, {"payload", "m1"}}));
    page.ws.close(beast::websocket::close_code::normal);
  }
  std::shared_ptr<shell::Channel> channel;
  {
    std::lock_guard lock(s.mutex);
    channel = s.channel;
  }
  ASSERT_TRUE(channel);
  EXPECT_TRUE(test::eventually([&] { return !channel->send(3).has_value(); }));
  EXPECT_FALSE(s.web->emit_to("nope", "tvl://changed", nullptr));
}

TEST(WebShell, TheTrayIsAModelThatTestsClick) {
  Shell s;
  std::vector<std::string> chosen;
  int clicks = 0;
  shell::TrayIcon icon;
  icon.id = "main";
  icon.tooltip = "Tovrel";
  icon.menu = {{shell::MenuItem::Kind::Check, "rec", "Pausar gravação", true, false}};
  icon.on_menu = [&](std::string_view id) { chosen.emplace_back(id); };
  icon.on_click = [&](const shell::TrayClick&) { ++clicks; };
  ASSERT_TRUE(s.web->set_tray(icon));
  s.web->tray()->set_tooltip("Tovrel · Em jogo");
  s.web->tray()->set_item_checked("rec", true);
  s.web->click_tray_item("rec");
  s.web->click_tray_icon({});
  auto model = s.web->tray_model();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->tooltip, "Tovrel · Em jogo");
  EXPECT_TRUE(model->menu[0].checked);
  EXPECT_EQ(chosen, std::vector<std::string>{"rec"});
  EXPECT_EQ(clicks, 1);
}

TEST(WebShell, WindowGeometryIsKeptInTheModel) {
  Shell s;
  auto w = s.web->window("main");
  ASSERT_TRUE(w);
  EXPECT_EQ(**w->current_monitor(), shell::model_monitor(std::nullopt));
  ASSERT_TRUE(w->set_size({700, 936}));
  EXPECT_EQ(*w->inner_size(), (shell::PhysicalSize{700, 936}));
  ASSERT_TRUE(w->close());
  EXPECT_FALSE(s.web->window("main"));
  EXPECT_FALSE(w->show());
  EXPECT_EQ(shell::model_monitor("2560x1440@1.5").work_area, (shell::PhysicalRect{0, 0, 2560, 1400}));
  EXPECT_EQ(shell::model_monitor("junk"), shell::model_monitor(std::nullopt));
}

// A page message nested `levels` deep inside an invoke's arguments.
std::string nested_call(std::size_t levels) {
  return R"({"t":"invoke","id":9,"cmd":"stream","args":{"deep":)" + std::string(levels, '[') +
         std::string(levels, ']') + "}}";
}

TEST(WebShell, DeeplyNestedMessagesAreRefusedAndThePageKeepsBeingAnswered) {
  Shell s;
  {
    Page page(s.web->port(), s.token());
    page.ws.write(asio::buffer(nested_call(200'000)));
    auto refused = page.read();
    EXPECT_EQ(refused["id"], nullptr);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("bad message: ")) << refused;
    page.send({{"t", "invoke"}, {"id", 8}, {"cmd", "View"}, {"args", json::Json::object()}});
    EXPECT_EQ(page.read()["id"], 8);
  }
  {
    // Past the message limit the socket ends; the shell serves the next page.
    Page page(s.web->port(), s.token());
    // The shell may end the socket while the message is still going out: then the write fails.
    boost::system::error_code ec;
    page.ws.write(asio::buffer(nested_call(1'000'000)), ec);
    beast::flat_buffer b;
    if (!ec) page.ws.read(b, ec);
    EXPECT_TRUE(ec);
  }
  Page page(s.web->port(), s.token());
  page.send({{"t", "invoke"}, {"id", 10}, {"cmd", "View"}, {"args", json::Json::object()}});
  EXPECT_EQ(page.read()["id"], 10);
}

// A plain TCP client for the listener's limits; reads never wait.
struct RawConn {
  int fd = -1;
  explicit RawConn(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~RawConn() {
    if (fd >= 0) ::close(fd);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;
  void send(std::string_view text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
  // What has arrived; `closed` once the server ended the connection.
  std::string received;
  bool closed = false;
  void take() {
    char buf[65536];
    for (;;) {
      auto n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        received.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
      return;
    }
  }
};

// The shell on the virtual clock: its deadlines pass only when the test moves time.
struct VirtualShell {
  test::Loop loop;
  std::unique_ptr<shell::WebShell> web;
  std::string host;
  VirtualShell() {
    shell::WebShellOptions options;
    options.executor = loop.executor();
    options.clock = &loop.clock;
    web = std::move(*shell::WebShell::start(std::move(options)));
    host = "127.0.0.1:" + std::to_string(web->port());
  }
  ~VirtualShell() {
    web->stop();
    loop.settle();
  }
  // Runs the shell and lets the clients take its answers until `done` holds; false when it did
  // not within kSettleLimit (the kernel moves the bytes between the sockets in its own time).
  bool settle_until(std::initializer_list<RawConn*> conns, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kSettleLimit;
    for (;;) {
      loop.settle();
      for (auto* c : conns) c->take();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      // Waits for the next event on the shell's sockets, briefly.
      loop.ctx.restart();
      loop.ctx.run_one_for(kSocketWait);
    }
  }
  static constexpr auto kSettleLimit = 20s;
  static constexpr auto kSocketWait = 10ms;
};

bool answered(const RawConn& c, std::string_view status) {
  return c.received.starts_with("HTTP/1.1 " + std::string(status));
}

TEST(WebShellListener, IdleAndUnfinishedConnectionsCloseAtTheHeaderDeadline) {
  VirtualShell s;
  RawConn idle(s.web->port()), slow(s.web->port()), served(s.web->port());
  slow.send("GET / HTTP/1.1\r\nHost: " + s.host + "\r\n");
  served.send("GET / HTTP/1.1\r\nHost: " + s.host + "\r\n\r\n");
  // The shell takes the connections in order, so the served one comes after the other two.
  ASSERT_TRUE(s.settle_until({&idle, &slow, &served}, [&] { return answered(served, "200"); })) << served.received;
  EXPECT_FALSE(idle.closed);
  EXPECT_FALSE(slow.closed);
  s.loop.advance(4s);
  s.settle_until({&idle, &slow, &served}, [] { return true; });
  EXPECT_FALSE(idle.closed);
  s.loop.advance(1s + 1ms);
  EXPECT_TRUE(s.settle_until({&idle, &slow, &served}, [&] { return idle.closed && slow.closed && served.closed; }))
      << "kept alive, then idle past the deadline";
}

struct HeaderCase {
  const char* name;
  std::string head;  // the request's header; the body it announces never comes
  std::string status;
};

class WebShellHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(WebShellHeader, IsAnsweredBeforeAnyBody) {
  VirtualShell s;
  RawConn c(s.web->port());
  auto head = GetParam().head;
  for (auto at = head.find("HOST"); at != std::string::npos; at = head.find("HOST")) head.replace(at, 4, s.host);
  c.send(head);
  EXPECT_TRUE(s.settle_until({&c}, [&] { return c.closed; }));
  EXPECT_TRUE(answered(c, GetParam().status)) << c.received;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebShellHeader,
    testing::Values(
        HeaderCase{"post", "POST / HTTP/1.1\r\nHost: HOST\r\nContent-Length: 67108864\r\n\r\n", "405"},
        HeaderCase{"get_with_body", "GET / HTTP/1.1\r\nHost: HOST\r\nContent-Length: 1000\r\n\r\n", "413"},
        HeaderCase{"chunked", "GET / HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked\r\n\r\n", "413"},
        HeaderCase{"wrong_host", "PUT /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 67108864\r\n\r\n", "403"},
        HeaderCase{"no_host", "GET / HTTP/1.1\r\nContent-Length: 10\r\n\r\n", "403"},
        HeaderCase{"not_a_path", "GET * HTTP/1.1\r\nHost: HOST\r\nConnection: close\r\n\r\n", "404"}),
    tvl::test::NameOfCase{});

TEST(WebShellListener, ConnectionsPastTheCapAreClosedAndTheShellStaysUp) {
  VirtualShell s;
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 256; ++i) held.push_back(std::make_unique<RawConn>(s.web->port()));
  RawConn extra(s.web->port());
  EXPECT_TRUE(s.settle_until({&extra}, [&] { return extra.closed; }));
  EXPECT_TRUE(extra.received.empty());
  held.resize(200);
  // Once the shell has seen the 56 ends, a new connection is served; one that comes before
  // that is closed like the extra one and the next is tried.
  std::unique_ptr<RawConn> later;
  EXPECT_TRUE(s.settle_until({}, [&] {
    if (!later || later->closed) {
      later = std::make_unique<RawConn>(s.web->port());
      later->send("GET / HTTP/1.1\r\nHost: " + s.host + "\r\n\r\n");
    }
    later->take();
    return answered(*later, "200");
  })) << later->received;
}

// Resident memory of this process.
std::size_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Another user's connections, all opened at once without waiting and watched together with one
// deadline for the whole flood.
class OtherUsersFlood {
 public:
  ~OtherUsersFlood() {
    for (auto& c : conns_)
      if (c.fd >= 0) ::close(c.fd);
  }
  // Starts a connection that sends `bytes` as far as the shell takes them; one refused at once
  // counts as closed.
  void open(std::uint16_t port, std::string bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      fd = -1;
    }
    conns_.push_back({fd, std::move(bytes)});
  }
  // Waits until the shell has closed every connection or `limit` passed; answers how many were
  // still open then or were answered at all.
  int watch(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::vector<pollfd> waits;
      std::vector<Conn*> of;
      for (auto& c : conns_) {
        if (c.fd < 0) continue;
        waits.push_back({c.fd, static_cast<short>(POLLIN | (c.unsent.empty() ? 0 : POLLOUT)), 0});
        of.push_back(&c);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (waits.empty() || left.count() <= 0) break;
      if (::poll(waits.data(), waits.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
      for (std::size_t i = 0; i < waits.size(); ++i)
        if (waits[i].revents) step(*of[i], waits[i].revents);
    }
    int open = 0;
    for (const auto& c : conns_) open += (c.fd >= 0) + c.answered;
    return open;
  }

 private:
  struct Conn {
    int fd = -1;
    std::string unsent;
    bool answered = false;
  };
  static void end(Conn& c) {
    ::close(c.fd);
    c.fd = -1;
  }
  static void step(Conn& c, short events) {
    if ((events & POLLOUT) && !c.unsent.empty()) {
      auto n = ::send(c.fd, c.unsent.data(), c.unsent.size(), MSG_NOSIGNAL);
      if (n > 0) c.unsent.erase(0, static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return end(c);
    }
    if (!(events & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[4096];
    for (;;) {
      auto n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        c.answered = true;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return end(c);
      return;
    }
  }
  std::vector<Conn> conns_;
};

TEST(WebShellListener, AnotherUsersFloodIsRefusedWhileTheMembersWindowIsServed) {
  TVL_SKIP_UNLESS_ROOT();
  // The flood is forked before the shell starts its threads and told the port later: a child
  // forked while another thread holds the allocator's lock would wait on it for ever.
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  test::Child flood([&go] {
    ::close(go[1]);
    std::uint16_t port = 0;
    pollfd told{go[0], POLLIN, 0};
    if (::poll(&told, 1, 120'000) != 1 || ::read(go[0], &port, sizeof port) != sizeof port) return 2;
    test::become_other_user();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    OtherUsersFlood flood;
    for (int i = 0; i < 2000; ++i) flood.open(port, "");
    const std::string post =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Length: 67108864\r\n\r\n";
    for (int i = 0; i < 20; ++i) flood.open(port, post + std::string(1 << 20, 'x'));
    // Every one of them must be closed by the shell, none answered.
    return flood.watch(45s) == 0 ? 0 : 1;
  });
  ::close(go[0]);
  Shell s;
  const auto port = s.web->port();
  // Warm up: the member's own page joins and calls once.
  {
    Page page(port, s.token());
    page.send({{"t", "invoke"}, {"id", 1}, {"cmd", "View"}, {"args", json::Json::object()}});
    EXPECT_EQ(page.read()["id"], 1);
  }
  const auto before = resident_bytes();
  ASSERT_EQ(::write(go[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(go[1]);
  // Meanwhile the member's window is served.
  Page page(port, s.token());
  for (int id = 2; id < 50; ++id) {
    page.send({{"t", "invoke"}, {"id", id}, {"cmd", "View"}, {"args", json::Json::object()}});
    EXPECT_EQ(page.read()["id"], id);
  }
  // The child watches for 45 s after opening its connections, which takes a while on a loaded machine.
  EXPECT_EQ(flood.wait(180s), 0) << flood.output();
  EXPECT_LT(resident_bytes(), before + (8u << 20));
}

// A viewer that records its command line next to itself and ends.
std::filesystem::path recording_viewer(const test::TempDir& dir) {
  // It stays a moment, as a browser would, so a watcher can see its command line.
  auto program = dir.write("viewer.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nsleep 1\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  return program;
}

TEST(WebShellLaunch, TheTokenIsOnNoCommandLineAndTheLaunchPageIsPrivateAndShortLived) {
  test::TempDir dir;
  runtime::ManualClock clock;
  shell::Viewer viewer;
  viewer.kind = shell::Viewer::Kind::Chromium;
  viewer.program = recording_viewer(dir).string();
  viewer.profile_dir = dir / "viewer";
  viewer.launch_dir = dir / "launch";
  ASSERT_TRUE(files::ensure_private_folder(viewer.launch_dir));
  const bool other_user = test::can_become_other_user();
  if (other_user) ::chmod(dir.path().c_str(), 0755);  // the other user may look, not into launch/
  // Another user watches every command line while the window opens.
  std::optional<test::Child> watcher;
  if (other_user)
    watcher.emplace([stop = dir / "stop"] {
      test::become_other_user();
      // Until it has seen the viewer and swept once more, or the test is done.
      int after = -1;
      for (int round = 0; round < 100'000 && after < 1 && !std::filesystem::exists(stop); ++round) {
        if (after >= 0) ++after;
        DIR* proc = ::opendir("/proc");
        while (auto* e = ::readdir(proc)) {
          if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
          std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
          std::string line((std::istreambuf_iterator<char>(in)), {});
          if (line.find("--app=") == std::string::npos) continue;
          std::replace(line.begin(), line.end(), '\0', ' ');
          std::printf("%s\n", line.c_str());
          std::fflush(stdout);
          if (after < 0) after = 0;
        }
        ::closedir(proc);
      }
      return 0;
    });
  Shell s(viewer, &clock);
  shell::WindowConfig extra;
  extra.label = "extra";
  ASSERT_TRUE(s.web->build_window(extra));
  const auto address = s.web->window_address("extra");
  const auto token = address.substr(address.find('#') + 1);
  auto args_file = std::filesystem::path(viewer.program + ".args");
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(args_file) && !test::TempDir::read(args_file).empty(); }));
  auto args = test::TempDir::read(args_file);
  EXPECT_EQ(args.find(token), std::string::npos) << args;
  auto at = args.find("--app=file://");
  ASSERT_NE(at, std::string::npos) << args;
  std::filesystem::path page(args.substr(at + 13, args.find('\n', at) - at - 13));
  EXPECT_EQ(page.parent_path(), viewer.launch_dir);
  EXPECT_NE(test::TempDir::read(page).find(address), std::string::npos);
  EXPECT_EQ(std::filesystem::status(page).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (other_user) {
    test::Child reader([page, port = s.web->port()] {
      test::become_other_user();
      if (::open(page.c_str(), O_RDONLY) >= 0) return 1;
      RawConn c(port);
      c.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
      bool closed = test::eventually([&] { return c.take(), c.closed; }, 20s);
      return closed && c.received.empty() ? 0 : 2;
    });
    EXPECT_EQ(reader.wait(30s), 0);
    auto watched = watcher->wait(60s);
    dir.write("stop", "");
    EXPECT_EQ(watched, 0);
    auto seen = watcher->output();
    EXPECT_NE(seen.find("--app=file://"), std::string::npos) << "the watcher saw no viewer";
    EXPECT_EQ(seen.find(token), std::string::npos) << seen;
  }
  // The page joins: its launch page is gone.
  {
    Page joined(s.web->port(), token);
    EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists(page); }));
  }
  // A launch page never used is gone after its life.
  shell::WindowConfig unused;
  unused.label = "unused";
  std::filesystem::remove(args_file);
  const auto sleeping = clock.sleepers();
  ASSERT_TRUE(s.web->build_window(unused));
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(args_file) && !test::TempDir::read(args_file).empty(); }));
  args = test::TempDir::read(args_file);
  at = args.find("--app=file://");
  ASSERT_NE(at, std::string::npos) << args;
  std::filesystem::path left(args.substr(at + 13, args.find('\n', at) - at - 13));
  EXPECT_TRUE(std::filesystem::exists(left));
  // The page's life starts on the shell's own thread: the clock moves once it is counted.
  ASSERT_TRUE(test::eventually([&] { return clock.sleepers() > sleeping; }));
  clock.advance(29s);
  EXPECT_TRUE(std::filesystem::exists(left));
  clock.advance(1s);
  EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists(left); }));
}

}  // namespace
}  // namespace tvl
