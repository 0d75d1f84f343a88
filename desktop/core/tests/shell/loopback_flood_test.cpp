// Another local user's connect-and-close flood at the program's loopback listeners, while the
// member's windows load pages and the member signs in, all on one runtime thread as in the program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "auth/loopback.hpp"
#include "runtime/runtime.hpp"
#include "shell/web/web_shell.hpp"
#include "support/loopback_socket.hpp"
#include "support/other_user.hpp"
#include "support/process.hpp"

namespace tvl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFloodProcesses = 8;
constexpr auto kFloodLength = 15s;
// How long one page load or the sign-in redirect may take while the flood runs.
constexpr auto kAnswerBound = 3s;
constexpr auto kLoadEvery = 1s;

struct Ports {
  std::uint16_t shell = 0;
  std::uint16_t sign_in = 0;
};

// One flooding process: told the ports, it becomes the other user and connects and closes at once,
// again and again, at both listeners in turn until the flood's length has passed; a connection
// not made within kConnectBoundMs is closed unmade. Allocates nothing; writes how many it made.
constexpr int kConnectBoundMs = 200;
// Connections the flood makes at the least, far fewer than it does: the test had a flood.
constexpr unsigned long kFloodAtLeast = 1000;

int flood(int told) {
  Ports ports;
  pollfd wait{told, POLLIN, 0};
  if (::poll(&wait, 1, 120'000) != 1 || ::read(told, &ports, sizeof ports) != sizeof ports) return 2;
  test::become_other_user();
  const auto until = Clock::now() + kFloodLength;
  const std::array<std::uint16_t, 2> targets{ports.shell, ports.sign_in};
  unsigned long made = 0;
  for (std::size_t n = 0; Clock::now() < until; ++n) {
    int fd = test::connect_loopback(targets[n % targets.size()], true);
    if (fd < 0) continue;  // no port left to connect from, for now
    pollfd connected{fd, POLLOUT, 0};
    if (::poll(&connected, 1, kConnectBoundMs) == 1) ++made;
    ::close(fd);
  }
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%lu\n", made);
  return ::write(STDOUT_FILENO, line, static_cast<std::size_t>(n)) == n ? 0 : 4;
}

// Sends `request` on a new connection to `port` and reads until the other end closes; the answer,
// or empty when it did not all come within `bound`.
std::string exchange(std::uint16_t port, const std::string& request, Clock::duration bound) {
  const auto until = Clock::now() + bound;
  int fd = test::connect_loopback(port, true);
  std::string answer;
  bool ok = fd >= 0;
  auto await = [&](short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, events, 0};
    return left > 0 && ::poll(&p, 1, static_cast<int>(left)) == 1;
  };
  ok = ok && await(POLLOUT) && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
  bool ended = false;
  while (ok && !ended && await(POLLIN)) {
    char buf[16384];
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
    ended = n == 0;
    ok = n >= 0 || errno == EAGAIN;
  }
  if (fd >= 0) ::close(fd);
  return ended ? answer : std::string();
}

// Both listeners on one runtime thread, as the program runs them; the thread ends before they go.
struct Listeners {
  runtime::Runtime rt{1};
  std::unique_ptr<shell::WebShell> web;
  std::optional<auth::Listener> sign_in;
  ~Listeners() {
    if (web) web->stop();
    rt.stop();
  }
};

std::string get(std::uint16_t port, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

TEST(LoopbackFlood, AnotherUsersConnectAndCloseFloodHoldsUpNeitherPageLoadsNorTheSignIn) {
  TVL_SKIP_UNLESS_ROOT();
  // The flood is forked before any thread starts and told the ports later: a child forked while
  // another thread holds the allocator's lock would wait on it for ever.
  int told[2];
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  std::vector<std::unique_ptr<test::Child>> flooders;
  for (int i = 0; i < kFloodProcesses; ++i)
    flooders.push_back(std::make_unique<test::Child>([&told] { return flood(told[0]); }));
  ::close(told[0]);

  Listeners l;
  shell::WebShellOptions options;
  options.executor = l.rt.executor();
  options.clock = &runtime::system_clock();
  auto web = shell::WebShell::start(std::move(options));
  ASSERT_TRUE(web) << web.error();
  l.web = std::move(*web);
  auto listener = auth::bind_loopback(l.rt.executor(), 0);
  ASSERT_TRUE(listener);
  l.sign_in.emplace(std::move(*listener));
  const Ports ports{l.web->port(), l.sign_in->local_endpoint().port()};
  auto redirect = boost::asio::co_spawn(l.rt.executor(),
                                        auth::wait_for_redirect(*l.sign_in, "the-state", runtime::system_clock()),
                                        boost::asio::use_future);

  for (int i = 0; i < kFloodProcesses; ++i) ASSERT_EQ(::write(told[1], &ports, sizeof ports), ssize_t(sizeof ports));
  ::close(told[1]);
  const auto flood_started = Clock::now();
  // A fresh page every second for as long as the flood lasts, and the sign-in halfway.
  bool signed_in = false;
  for (auto next = flood_started; Clock::now() < flood_started + kFloodLength; next += kLoadEvery) {
    std::this_thread::sleep_until(next);
    next = std::max(next, Clock::now());
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - flood_started).count();
    auto page = exchange(ports.shell, get(ports.shell, "/"), kAnswerBound);
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << "the page load at " << at << " ms was not answered in time";
    if (!signed_in && Clock::now() >= flood_started + kFloodLength / 2) {
      signed_in = true;
      auto answer = exchange(ports.sign_in, get(ports.sign_in, "/callback?state=the-state&code=real"), kAnswerBound);
      EXPECT_EQ(answer, auth::page_answer(true)) << "the redirect was not taken in time";
    }
  }
  EXPECT_TRUE(signed_in);
  ASSERT_EQ(redirect.wait_for(kAnswerBound), std::future_status::ready);
  auto outcome = redirect.get();
  ASSERT_TRUE(std::holds_alternative<auth::RedirectCode>(outcome));
  EXPECT_EQ(std::get<auth::RedirectCode>(outcome).code, "real");
  unsigned long made = 0;
  for (auto& f : flooders) {
    EXPECT_EQ(f->wait(60s), 0) << f->output();
    made += std::strtoul(f->output().c_str(), nullptr, 10);
  }
  EXPECT_GE(made, kFloodAtLeast);
}

}  // namespace
}  // namespace tvl
