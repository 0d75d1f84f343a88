/*
 * Gathers the fuzz targets into the one list the driver picks from, and holds the helpers they
 * share. The targets defined here feed an input to the JSON readers, the shell's bridge and HTTP
 * side, and the lockfile, command line and redirect parsers; other families add theirs through
 * functions called in targets(). Where a target has a rule to test it calls check(), which aborts,
 * and the driver's SIGABRT handler then saves the input. The bridge and request targets work on
 * one shell rig that is built once and kept for the whole run.
 */
#include "targets.hpp"

#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "api/records.hpp"
#include "auth/redirect.hpp"
#include "json/json.hpp"
#include "json/record.hpp"
#include "league/locate.hpp"
#include "net/server.hpp"
#include "shell/web/bridge.hpp"
#include "shell/web/core.hpp"
#include "state/settings.hpp"
#include "sync/store.hpp"

namespace tvl::fuzz {

// Does not return when the rule is broken, so callers may rely on it afterwards, for example by
// dereferencing a value they have just checked.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: %s\n", what);
  // It has to be an abort: an ordinary exit raises no SIGABRT, and the input would not be saved.
  std::abort();
}

// Cuts the input into views that, joined in order, give it back whole. The views point into the
// input, so its bytes must outlive them. An empty input gives no pieces, and `largest` must be at
// least 1 because it bounds a divisor.
std::vector<std::string_view> pieces(std::string_view input, std::size_t largest) {
  std::vector<std::string_view> out;
  // Xorshift never leaves zero, so the lowest bit is set to rule out a zero state.
  std::uint64_t state = std::hash<std::string_view>{}(input) | 1;
  while (!input.empty()) {
    // xorshift: cheap, and the same cuts for the same input
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // A quarter of a few bytes (cuts inside a header or a line end), half of up to 256 and a
    // quarter of up to `largest`.
    const std::size_t reach[] = {8, 256, 256, largest};
    // The two lowest bits choose the reach and the bits from the eighth up the length: with reach
    // 8 and a shifted state of 21, n is 1 + 21 % 8 = 6. No piece exceeds `largest`, which the
    // presence pipe needs because it copies a whole piece into one read.
    std::size_t n = 1 + (state >> 8) % std::min(largest, reach[state & 3]);
    out.push_back(input.substr(0, n));
    // substr shortens an n that is too long by itself, but remove_prefix must not go past the end:
    // with 3 bytes left and n = 6 it removes 3.
    input.remove_prefix(std::min(n, input.size()));
  }
  return out;
}

// One folder per process, made on the first call; later calls give the same path, so a target must
// clear what an earlier input left there.
const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path dir = [] {
    // mkdtemp overwrites the six X's in place, so they must stay last and the string must be
    // writable.
    std::string name = (std::filesystem::temp_directory_path() / "tvl-fuzz-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_folder(), ec);
    });
    return std::filesystem::path(name);
  }();
  return dir;
}

namespace {

void fuzz_json(std::string_view input) {
  if (auto j = json::parse(input)) {
    auto again = json::parse(json::write_compact(*j));
    check(again && *again == *j, "a value written back does not read the same");
    auto part = json::parse_readable_part(input);
    // The tolerant reader must agree with the strict one whenever the strict one accepts the
    // input.
    check(part && *part == *j, "a whole value is not its own readable part");
  }
  // Also reached by inputs that parse() refuses; whatever part was readable must itself survive
  // being written and read.
  if (auto part = json::parse_readable_part(input)) {
    auto again = json::parse(json::write_compact(*part));
    check(again && *again == *part, "a readable part written back does not read the same");
  }
  (void)json::parse_ordered(input);
  (void)json::decode_text<state::Settings>(input);
  (void)json::decode_text<sync::SyncState>(input);
  (void)json::decode_text<api::Me>(input);
  (void)json::decode_text<api::RefreshState>(input);
  (void)json::decode_text<api::MomentsState>(input);
  (void)json::decode_text<std::vector<api::ServerMoment>>(input);
}

// A page's socket that takes every message and sends none.
class SilentSocket final : public net::WebSocket {
 public:
  // Fails at once, so nothing that reads from this socket is left waiting for a page.
  runtime::Task<std::expected<std::string, std::string>> read() override {
    co_return std::unexpected(std::string("closed"));
  }
  void write(std::string) override {}
  void close() override {}
};

// One shell core for every input: a window "main" with a page, and one command that streams.
struct ShellRig {
  std::shared_ptr<shell::WebShell::Core> core = std::make_shared<shell::WebShell::Core>();
  std::shared_ptr<shell::Conn> conn = std::make_shared<shell::Conn>();
  ShellRig() {
    // The same host and port as in the request target's Host token, so that mutated requests can
    // carry the host the core is set up with.
    core->host = "127.0.0.1:1";
    core->origin = "http://127.0.0.1:1";
    core->config.content_security_policy = "default-src 'self'";
    shell::WindowConfig main;
    main.label = "main";
    core->windows["main"] = std::make_shared<shell::WebWindow>(core, main, std::string(64, 'a'), core->monitor);
    // Declines every command but "stream". For that one it sends each channel its own key first
    // and then resolves the reply with the call's arguments.
    core->handler = [](shell::Invoke call) {
      if (call.command != "stream") return false;
      for (auto& [key, channel] : call.channels) (void)channel->send(key);
      call.reply->resolve(call.args);
      return true;
    };
    conn->label = "main";
    conn->socket = std::make_shared<SilentSocket>();
    core->conns.push_back(conn);
  }
};

// Built on first use and never deleted, so what one input changes in the core is still there for
// the next.
ShellRig& rig() {
  static ShellRig* r = new ShellRig();
  return *r;
}

void fuzz_bridge(std::string_view input) { shell::handle_message(*rig().core, rig().conn, input); }

void fuzz_request(std::string_view input) {
  auto request = net::parse_request(input, 1u << 16);
  if (!request) return;
  auto& r = rig();
  // Any answer from the header check ends the input here; only a request without one is served.
  if (shell::check_header(r.core, *request)) return;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, shell::serve_http(r.core, std::move(*request)), boost::asio::detached);
  // co_spawn only queues the work; run() carries it out and returns when none is left, before the
  // context goes out of scope.
  io.run();
}

void fuzz_lockfile(std::string_view input) { (void)league::parse_lockfile(input); }

void fuzz_cmdline(std::string_view input) {
  (void)league::cmdline_arg(input, "--app-port=");
  (void)league::cmdline_port_token(input);
  (void)league::yaml_install_path(input);
  (void)league::riot_installs_folders(input);
  (void)league::folder_key(input);
}

// The state passed here is repeated in the target's "state=" token; change both together, or
// mutated inputs will rarely carry the expected one.
void fuzz_redirect(std::string_view input) {
  (void)auth::parse_redirect(input, "s0T4te");
  (void)auth::query_param(input, "code");
  (void)auth::utf8_lossy(input);
}

}  // namespace

// The list is built once and not changed afterwards, which the driver needs because it keeps a
// pointer to the chosen target.
const std::vector<Target>& targets() {
  static const std::vector<Target> all = [] {
    std::vector<Target> list{
      {"json", fuzz_json, {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "1e5", "-0", "\\u0000", "\\ud800",
                           "\xEF\xBB\xBF", std::string(1, '\0'), "\"autoRunes\"", "\"jobs\""}},
      {"bridge", fuzz_bridge, {"{\"t\":\"invoke\",", "\"cmd\":\"stream\"", "{\"__tvlChannel\":1}", "\"t\":\"window\"",
                               "\"op\":\"toggleMaximize\"", "\"t\":\"emitTo\"", "\"label\":\"main\"", "\"t\":\"size\"",
                               "[", "{", "\"id\":"}},
      {"request", fuzz_request, {"\r\n", "Host: 127.0.0.1:1\r\n", "Content-Length: ", "Transfer-Encoding: chunked\r\n",
                                 "Accept-Encoding: gzip\r\n", "HEAD ", "GET ", "/__tvl/", "%2e%2e/", "?", "#"}},
      {"lockfile", fuzz_lockfile, {":", "https", "LeagueClient", "\r\n", " "}},
      {"cmdline", fuzz_cmdline, {"--app-port=", "--remoting-auth-token=", "\"", " ", "product_install_full_path: ",
                                 "\"associated_client\"", "{", "}"}},
      {"redirect", fuzz_redirect, {"GET /callback?", "state=s0T4te", "&code=", "&error=", "%", "%ff", " HTTP/1.1\r\n",
                                   "+", "#"}},
    };
    // A new family is listed and can be run only once it is named here. Names must differ across
    // families, since the driver takes the last match.
    for (auto family : {presence_targets, updater_targets, recordings_targets, coach_targets, drills_targets,
                        champ_select_targets, live_targets})
      for (auto& t : family()) list.push_back(std::move(t));
    return list;
  }();
  return all;
}

}  // namespace tvl::fuzz
