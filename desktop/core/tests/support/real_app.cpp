/*
 * Runs the program's tests away from the user's real session and talks to the running program from
 * outside. A test builds an environment rooted in one temporary folder and hands it to a second
 * run of its own binary, which gets a private session bus and, if a probe succeeds, a private
 * network. Inside that run the keyring can be unlocked on the new bus. The window address parsed
 * from the program's printed output supplies the port and token that a bridge call needs, so the
 * output must be read first.
 */
#include "support/real_app.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <functional>
#include <memory>

#include "support/process.hpp"

extern char** environ;

namespace tvl::test {

namespace {

constexpr const char* kBus = "/usr/bin/dbus-run-session";
constexpr const char* kKeyring = "/usr/bin/gnome-keyring-daemon";
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kIpTools[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip"};
constexpr auto kNetworkProbeLimit = std::chrono::seconds(10);

// The first path that can be executed wins, in the order of the list; none makes the inner run go
// without a network of its own.
std::optional<std::string> ip_tool() {
  for (const char* ip : kIpTools)
    if (::access(ip, X_OK) == 0) return std::string(ip);
  return std::nullopt;
}

// Whether this user may make a network of its own with its loopback up.
bool own_network_possible(const std::string& ip) {
  if (::access(kUnshare, X_OK) != 0) return false;
  // Really tries the setup instead of reading system settings, with the same unshare flags and
  // loopback command as run_inner, so a 0 here speaks for the real run. A probe that fails or
  // outlasts the limit counts as no.
  Child probe(kUnshare, {"--user", "--map-root-user", "--net", ip, "link", "set", "lo", "up"});
  return probe.wait(kNetworkProbeLimit) == 0;
}

}  // namespace

std::map<std::string, std::string> isolated_env(const TempDir& dir) {
  const std::string dead_proxy = "http://127.0.0.1:9";
  return {{"XDG_DATA_HOME", (dir / "data").string()},
          {"XDG_CONFIG_HOME", (dir / "config").string()},
          {"XDG_CACHE_HOME", (dir / "cache").string()},
          {"XDG_RUNTIME_DIR", (dir / "run").string()},
          {"HOME", (dir / "home").string()},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tvl-bus"},
          {"http_proxy", dead_proxy},
          {"https_proxy", dead_proxy},
          {"HTTPS_PROXY", dead_proxy},
          {"all_proxy", dead_proxy},
          {"no_proxy", "127.0.0.1,localhost"},
          {"TVL_VIEWER", "none"},
          {"TVL_LOG", "debug"}};
}

void make_private_folders(const TempDir& dir) {
  // These names must match the folders that isolated_env points at. Folders that exist already are
  // kept, but their mode is set again to owner only.
  for (const char* name : {"data", "config", "cache", "run", "home"}) {
    std::filesystem::create_directories(dir / name);
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
  }
}

std::filesystem::path app_data_dir(const TempDir& dir) { return dir / "data" / "ai.quellfor.desktop"; }
std::filesystem::path app_log_file(const TempDir& dir) { return app_data_dir(dir) / "logs" / "tovrel-app.log"; }

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  // Moves on by one character after a hit, so overlapping hits count: "aa" occurs twice in "aaa".
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::optional<WindowAddress> main_window_address(const std::string& output) {
  const std::string start = "window main http://127.0.0.1:";
  auto at = output.find(start);
  if (at == std::string::npos) return std::nullopt;
  // Output may be read while the program is still printing. Without its newline the line may be
  // cut inside the token, so it counts as not there yet.
  auto end = output.find('\n', at);
  if (end == std::string::npos) return std::nullopt;
  auto line = output.substr(at + start.size(), end - at - start.size());
  // For "4321/#abc" the slash is at 4 and the hash at 5, giving port 4321 and token "abc". The
  // text before the slash must start with a number, or stoi throws.
  auto slash = line.find('/'), hash = line.find('#');
  if (slash == std::string::npos || hash == std::string::npos) return std::nullopt;
  return WindowAddress{static_cast<std::uint16_t>(std::stoi(line.substr(0, slash))), line.substr(hash + 1)};
}

std::optional<std::string> bridge_call(const WindowAddress& window, const std::string& command,
                                       std::chrono::milliseconds limit, const std::string& args) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  // The handlers hold these locals by reference. They are declared before the io_context, so they
  // outlive any handler still pending when the limit cuts the call short.
  std::function<void()> read_reply;  // reads until this call's reply; events may come before it
  std::optional<std::string> reply;
  beast::flat_buffer in;
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  const auto host = "127.0.0.1:" + std::to_string(window.port);
  // Must be set before the handshake, since the decorator changes the upgrade request: it gives
  // the Origin the window's own page would have.
  ws.set_option(beast::websocket::stream_base::decorator(
      [host](beast::websocket::request_type& req) { req.set(beast::http::field::origin, "http://" + host); }));
  // Both parts are pasted in unescaped: the command must need no JSON escaping and args must be a
  // complete JSON value.
  const std::string call = R"({"t":"invoke","id":1,"cmd":")" + command + R"(","args":)" + args + "}";
  read_reply = [&] {
    ws.async_read(in, [&](boost::system::error_code ec, std::size_t) {
      if (ec) return;
      auto text = beast::buffers_to_string(in.data());
      // Empties the buffer before the next read, which would otherwise append its message to this
      // one.
      in.consume(in.size());
      // The comma after the id keeps an id such as 10 or 12 from passing for 1.
      if (text.find(R"("t":"reply")") != std::string::npos && text.find(R"("id":1,)") != std::string::npos)
        reply = std::move(text);
      else
        read_reply();
    });
  };
  ws.next_layer().async_connect({asio::ip::make_address("127.0.0.1"), window.port}, [&](boost::system::error_code ec) {
    if (ec) return;
    ws.async_handshake(host, "/__tvl/ws?label=main&token=" + window.token, [&](boost::system::error_code ec) {
      if (ec) return;
      ws.async_write(asio::buffer(call), [&](boost::system::error_code ec, std::size_t) {
        if (!ec) read_reply();
      });
    });
  });
  // Returns early once no handler is pending, which is the case after the reply or after an error
  // in any step; otherwise it stops at the limit and reply is still empty.
  io.run_for(limit);
  return reply;
}

bool start_unlocked_keyring() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads the password from the pipe as its standard input. It must also drop its copy
  // of the write end, or it would never see the end of that input.
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = kKeyring, a1 = "--unlock", a2 = "--components=secrets";
  char* argv[] = {program.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, kKeyring, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  // 13 is the length of the password without a terminator or newline; a shorter write counts as
  // failure.
  bool ok = rc == 0 && write(fds[1], "test-password", 13) == 13;
  // Closing the last write end gives the daemon its end of input. This has to come before waitpid,
  // or both processes could wait for each other.
  close(fds[1]);
  int status = 0;
  // Waits for the process started here, not for the background one it leaves behind, and so also
  // reaps it.
  if (rc == 0) waitpid(pid, &status, 0);
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> inner_run_flag(const char* flag) {
  // A variable that is set but empty gives an empty string, not none.
  const char* v = std::getenv(flag);
  if (!v) return std::nullopt;
  return std::string(v);
}

InnerRun run_inner(const std::string& test, const std::map<std::string, std::string>& env,
                   std::chrono::milliseconds limit) {
  InnerRun out;
  // The link names the running binary itself, whatever the working directory or the way it was
  // started.
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The "--" ends the options of dbus-run-session, so the gtest flag goes to the test binary.
  std::vector<std::string> bus_args{"--", self, "--gtest_filter=" + test};
  std::unique_ptr<Child> child;
  auto ip = ip_tool();
  if (ip && own_network_possible(*ip)) {
    out.own_network = true;
    // With sh -c the first argument after the script becomes $0 and the rest $@, so the exec line
    // runs dbus-run-session with bus_args, quoting intact. Loopback comes up first because a new
    // network starts with it down, and exec leaves no shell in between.
    std::vector<std::string> args{"--user", "--map-root-user", "--net", "/bin/sh", "-c",
                                  *ip + " link set lo up && exec \"$0\" \"$@\"", kBus};
    args.insert(args.end(), bus_args.begin(), bus_args.end());
    child = std::make_unique<Child>(kUnshare, args, env);
  } else {
    // The bus is still private here but the network is the machine's; own_network stays false so
    // the test can tell.
    child = std::make_unique<Child>(kBus, bus_args, env);
  }
  out.code = child->wait(limit);
  out.output = child->output();
  return out;
}

}  // namespace tvl::test
