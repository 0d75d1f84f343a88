/*
 * Runs a desktop shell whose windows are browser pages served by a local HTTP and WebSocket
 * server. `start` fills a shared Core, gives the server callbacks that hold it weakly, and derives
 * the host and origin strings once the port is known. Plain requests end in serve_asset; an
 * upgrade must carry a window's token and becomes a Conn whose messages go to handle_message.
 * Core's mutex guards the windows, connections and tray shared by these coroutines and the shell's
 * methods, while a separate one guards the exit code that `exit` passes to `run`.
 */
#include "shell/web/web_shell.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "embed/embed.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "net/form.hpp"
#include "net/server.hpp"
#include "platform/autostart.hpp"
#include "platform/link_opener.hpp"
#include "platform/peer_user.hpp"
#include "shell/web/bridge.hpp"
#include "shell/web/core.hpp"
#include "text/encode.hpp"
#include "text/gzip.hpp"
#include "text/utf8.hpp"

namespace tvl::embed::web {
// Null means there is no asset under that path; serve_asset turns it into a 404.
const Asset* find(std::string_view path);
}
namespace tvl::embed::bridge {
const Asset* find(std::string_view path);
}

namespace tvl::shell {

namespace {

// Lies under "/__tvl/", which serve_asset never looks up among the page assets, so a plain GET for
// it is a 404 and no page can shadow it.
constexpr std::string_view kSocketPath = "/__tvl/ws";
// A request's header (and the idle time before it) must come within this.
constexpr std::chrono::milliseconds kHeaderDeadline{5'000};
// Connections at once: the member's windows need a handful; more are closed as they come.
constexpr std::size_t kMaxConnections = 256;
// The largest bridge message: a saved coach thread (512 KiB) with the call around it.
constexpr std::size_t kBridgeMessageLimit = (512u + 64u) << 10;
// A page's socket with no frame for this long ends; the browser answers the pings halfway.
constexpr std::chrono::milliseconds kSocketIdle{60'000};

// CRYPTO_memcmp takes the same time wherever the first difference is, so timing does not tell how
// much of a guessed token was right. It needs equal lengths, hence the size test first; only the
// length can show.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// The buffer starts as zeros, so a failed RAND_bytes has to throw: going on would turn predictable
// bytes into a window token.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("no random source");
  return text::hex(raw);
}

// Looks at the last dot only and is case-sensitive: "app.min.js" gives ".js", while "A.JS" or a
// name without a dot falls through to octet-stream. Answers carry "nosniff", so a script or style
// sheet with the wrong type is not used by the browser; a new kind of asset needs its line here.
std::string_view content_type(std::string_view path) {
  auto dot = path.rfind('.');
  auto ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot);
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

Monitor model_monitor(const std::optional<std::string>& setting) {
  Monitor m{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  if (!setting) return m;
  long w = 0, h = 0;
  double scale = 1.0;
  int n = std::sscanf(setting->c_str(), "%ldx%ld@%lf", &w, &h, &scale);
  // Two matches are enough, since the scale then keeps its 1.0. The scale test is written as a
  // negated range so that a NaN, which %lf accepts, fails it too.
  if (n < 2 || w < 100 || h < 100 || w > 100000 || h > 100000 || !(scale > 0.1 && scale < 10)) return m;
  m.area = {0, 0, w, h};
  m.work_area = {0, 0, w, h - 40};
  m.scale_factor = scale;
  return m;
}

// Takes the mutex itself, so callers come without it, and copies the label out before letting go.
// A token works only while its window is in `windows`; WebWindow::close ends it by erasing the
// entry.
std::optional<std::string> WebShell::Core::label_of_token(std::string_view token) const {
  std::lock_guard lock(mutex);
  for (const auto& [label, w] : windows)
    if (same_secret(w->token(), token)) return label;
  return std::nullopt;
}

namespace {

using Core = WebShell::Core;

net::ServerResponse refuse(int status) {
  net::ServerResponse r;
  r.status = status;
  r.headers.push_back({"content-type", "text/plain; charset=utf-8"});
  r.body = status == 404 ? "not found" : "refused";
  return r;
}

bool host_ok(const Core& core, const net::ServerRequest& r) {
  auto host = r.header("host");
  return host && *host == core.host;
}

// The headers of every answer: the pages' content security policy, nothing cached or sniffed.
net::ServerResponse secured_response(const Core& core) {
  net::ServerResponse res;
  res.headers.push_back({"content-security-policy", core.config.content_security_policy});
  res.headers.push_back({"cache-control", "no-store"});
  res.headers.push_back({"x-content-type-options", "nosniff"});
  res.headers.push_back({"referrer-policy", "no-referrer"});
  return res;
}

// Whether an Accept-Encoding value takes gzip: "gzip" listed without a zero weight, else "*" so.
bool accepts_gzip(std::string_view accept) {
  std::optional<bool> gzip, any;
  // `<=` lets an empty value or a trailing comma give one last empty item, which matches nothing.
  // The step to end + 1 then passes the size and ends the loop.
  for (std::size_t at = 0; at <= accept.size();) {
    auto end = std::min(accept.find(',', at), accept.size());
    auto item = accept.substr(at, end - at);
    auto semi = std::min(item.find(';'), item.size());
    auto coding = text::trim(item.substr(0, semi));
    auto q = item.find("q=", semi);
    // A weight made only of zeros and dots is zero: "0" and "0.000" are, "0.5" is not because of
    // the 5.
    bool zero = q != std::string_view::npos &&
                text::trim(item.substr(q + 2)).find_first_not_of("0.") == std::string_view::npos;
    if (coding == "gzip") gzip = !zero;
    if (coding == "*") any = !zero;
    at = end + 1;
  }
  return gzip.value_or(any.value_or(false));
}

// An embedded page asset or the bridge script.
net::ServerResponse serve_asset(const net::ServerRequest& r, net::ServerResponse res) {
  const embed::Asset* asset = nullptr;
  std::string path = r.path == "/" ? std::string("index.html") : net::form_decode(r.path.substr(1));
  if (r.path == "/__tvl/bridge.js")
    asset = embed::bridge::find("bridge.js");
  else if (!r.path.starts_with("/__tvl/"))
    asset = embed::web::find(path);
  if (!asset) {
    res.status = 404;
    res.body = "not found";
    return res;
  }
  res.headers.push_back({"content-type", std::string(content_type(asset->path))});
  // HEAD gets the same headers and length; the server leaves the body out.
  res.body = std::string(asset->text());
  // The asset is stored compressed, so a client that does not take gzip must get it unpacked. If
  // unpacking fails, the half-built response is dropped for a fresh 500, so compressed bytes never
  // go out without their content-encoding.
  if (asset->gzip) {
    if (accepts_gzip(r.header("accept-encoding").value_or(""))) {
      res.headers.push_back({"content-encoding", "gzip"});
    } else if (auto plain = text::gunzip(res.body)) {
      res.body = std::move(*plain);
    } else {
      return refuse(500);
    }
  }
  return res;
}

}  // namespace

// The request is taken by value because the coroutine's frame has to own it. The weak pointer lets
// a request arriving after the shell is gone end in a 503 instead of keeping the core alive.
runtime::Task<net::ServerResponse> serve_http(std::weak_ptr<Core> weak, net::ServerRequest r) {
  auto core = weak.lock();
  if (!core) co_return refuse(503);
  // Only pages addressed to this shell by its own host name and port (no DNS rebinding).
  if (!host_ok(*core, r)) co_return refuse(403);
  if (r.method != "GET" && r.method != "HEAD") co_return refuse(405);
  co_return serve_asset(r, secured_response(*core));
}

// Checked when a request's header is whole, before any body is read: the shell's own Host, a
// method it serves, and no body (nothing the shell serves takes one).
std::optional<net::ServerResponse> check_header(std::weak_ptr<Core> weak, const net::ServerRequest& r) {
  auto core = weak.lock();
  if (!core) return refuse(503);
  if (!host_ok(*core, r)) return refuse(403);
  if (r.method != "GET" && r.method != "HEAD") return refuse(405);
  auto length = r.header("content-length");
  // A length of exactly "0" passes as no body. Any transfer-encoding is refused, since a chunked
  // body announces no length to check.
  if (r.header("transfer-encoding") || (length && *length != "0")) return refuse(413);
  if (!r.path.starts_with('/')) return refuse(404);
  return std::nullopt;
}

namespace {

// Only this user's own processes may connect: another local user is refused before a byte is
// read, and so is a peer whose owner the system does not tell.
bool same_user_peer(const net::TcpPeer& p) {
  auto owner = platform::tcp_peer_user(p.local_address, p.local_port, p.remote_address, p.remote_port);
  return owner && *owner == platform::own_user();
}

// Origin has to be present and equal to the shell's own, because browsers let a page of any site
// open a WebSocket to a local port. The token must belong to a window that is open now. Every
// mismatch gets the same 403, and the log names the origin but not the token.
std::optional<net::ServerResponse> check_upgrade(std::weak_ptr<Core> weak, const net::ServerRequest& r) {
  auto core = weak.lock();
  if (!core) return refuse(503);
  auto origin = r.header("origin");
  auto token = net::query_value(r.query, "token");
  if (r.path != kSocketPath || !host_ok(*core, r) || !origin || *origin != core->origin || !token ||
      !core->label_of_token(*token)) {
    log::warn(log::kShellTarget, "bridge connection refused", {{"origin", origin.value_or("none")}});
    return refuse(403);
  }
  return std::nullopt;
}

// Lives as long as the page's socket: it registers a Conn under the window's label, feeds each
// message to handle_message, and takes the Conn out again when reading ends.
runtime::Task<void> serve_socket(std::weak_ptr<Core> weak, net::ServerRequest r, std::shared_ptr<net::WebSocket> ws) {
  auto core = weak.lock();
  if (!core) co_return;
  auto token = net::query_value(r.query, "token");
  // Looked up again after check_upgrade, since the window may have closed in between; then no Conn
  // is made.
  auto label = token ? core->label_of_token(*token) : std::nullopt;
  if (!label) co_return;
  auto conn = std::make_shared<Conn>();
  conn->label = *label;
  conn->socket = ws;
  {
    std::lock_guard lock(core->mutex);
    core->conns.push_back(conn);
  }
  log::info(log::kShellTarget, "page joined", {{"label", *label}});
  // The page has arrived, so the launch pages written for this window have done their work and can
  // go. The Conn is already registered here, so a message sent to the window from page_joined on
  // can reach it.
  core->drop_launch_pages(*label);
  core->page_joined(*label);
  // The frame must not own the core while it waits in read(), or an idle page would keep the whole
  // shell alive. The loop locks it anew for each message and lets go before the next wait.
  core.reset();
  while (true) {
    auto text = co_await ws->read();
    if (!text) break;
    auto c = weak.lock();
    if (!c) break;
    handle_message(*c, conn, *text);
  }
  conn->open = false;
  if (auto c = weak.lock()) {
    std::lock_guard lock(c->mutex);
    std::erase(c->conns, conn);
  }
}

}  // namespace

WebShell::WebShell(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// `stop` may already have been called; a second run finds no server left and does the rest again.
WebShell::~WebShell() { stop(); }

// Fails only without a clock or when the server cannot start. An unreachable desktop bus is logged
// and the shell starts without it.
std::expected<std::unique_ptr<WebShell>, std::string> WebShell::start(WebShellOptions options) {
  if (!options.clock) return std::unexpected(std::string("the shell was given no clock"));
  auto core = std::make_shared<Core>();
  core->config = std::move(options.config);
  core->executor = options.executor;
  core->viewer = std::move(options.viewer);
  core->monitor = options.monitor;
  core->autostart = std::move(options.autostart);
  core->links = std::move(options.links);
  core->clock = options.clock;
  core->desktop = std::move(options.desktop);
  if (options.desktop_bus) {
    if (auto bus = platform::connect_desktop_bus(*options.desktop_bus))
      core->bus = std::move(*bus);
    else
      log::info(log::kShellTarget, "desktop bus not reached, the tray stays a model", {{"reason", bus.error()}});
  }
  // Core owns the server and the server owns these callbacks, so capturing the shared pointer
  // would make a cycle and neither would ever be freed.
  std::weak_ptr<Core> weak = core;
  net::HttpServer::Options server_options;
  server_options.upgrade_check = [weak](const net::ServerRequest& r) { return check_upgrade(weak, r); };
  server_options.socket_handler = [weak](net::ServerRequest r, std::shared_ptr<net::WebSocket> ws) {
    return serve_socket(weak, std::move(r), std::move(ws));
  };
  server_options.header_check = [weak](const net::ServerRequest& r) { return check_header(weak, r); };
  server_options.peer_check = same_user_peer;
  server_options.header_timeout = kHeaderDeadline;
  server_options.read_timeout = kHeaderDeadline;
  server_options.max_connections = kMaxConnections;
  server_options.message_limit = kBridgeMessageLimit;
  server_options.socket_idle_timeout = kSocketIdle;
  server_options.clock = options.clock;
  auto server = net::HttpServer::start(
      options.executor, std::move(server_options), [weak](net::ServerRequest r) { return serve_http(weak, std::move(r)); });
  if (!server) return std::unexpected(server.error());
  core->server = std::move(*server);
  core->port = core->server->port();
  core->host = "127.0.0.1:" + std::to_string(core->port);
  core->origin = "http://" + core->host;
  log::info(log::kShellTarget, "shell listening", {{"port", static_cast<std::uint64_t>(core->port)}});
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<WebShell>(new WebShell(std::move(core)));
}

void WebShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(core_->mutex);
  core_->handler = std::move(handler);
}

void WebShell::set_viewer_closed_handler(std::function<void(std::string_view label)> handler) {
  std::lock_guard lock(core_->mutex);
  core_->on_viewer_closed = std::move(handler);
}

std::uint16_t WebShell::port() const { return core_->port; }

std::string WebShell::window_address(std::string_view label) const {
  auto w = core_->window_of(label);
  if (!w) return {};
  return core_->origin + "/" + w->config().page + "?label=" + std::string(label) + "#" + w->token();
}

int WebShell::run() {
  // The thread sleeps in one signal wait: SIGINT and SIGTERM stop the program, SIGUSR1 is `exit`
  // waking it. The signals stay blocked so that only this wait takes them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  // Blocks them in this thread and in threads it starts later; threads already running keep their
  // own mask, which is why the caller has to block the signals there too.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  {
    std::lock_guard lock(core_->exit_mutex);
    core_->run_thread = pthread_self();
  }
  const timespec tick{10, 0};
  while (true) {
    std::optional<int> code;
    {
      // The code is read before each wait, so an `exit` called before `run` returns at once. One
      // that comes between this check and the wait is not lost either: its blocked SIGUSR1 stays
      // pending and ends the wait immediately.
      std::lock_guard lock(core_->exit_mutex);
      code = core_->exit_code;
      // Cleared under the same lock that `exit` holds while signalling, so a later `exit` cannot
      // signal a thread that has left this loop.
      if (code) core_->run_thread.reset();
    }
    if (code) {
      core_->close_viewers();
      return *code;
    }
    // SIGUSR1 and the ten-second timeout both just go round the loop and look at the exit code
    // again.
    const int got = sigtimedwait(&signals, nullptr, &tick);
    if (got == SIGINT || got == SIGTERM) {
      {
        std::lock_guard lock(core_->exit_mutex);
        core_->run_thread.reset();
      }
      core_->close_viewers();
      return 0;
    }
  }
}

// Takes the server down first, so no new page can join while the viewers and the remaining sockets
// are being closed.
void WebShell::stop() {
  // The server goes while the runtime it runs on still exists.
  std::unique_ptr<net::HttpServer> server;
  {
    // The server is moved out under the mutex but stopped without it, since its request handlers
    // take the same mutex. The move also leaves null behind for a second call.
    std::lock_guard lock(core_->mutex);
    server = std::move(core_->server);
  }
  if (server) server->stop();
  server.reset();
  core_->close_viewers();
  for (auto& c : core_->conns_of("")) {
    c->open = false;
    c->socket->close();
  }
  core_->drop_launch_pages("");
}

const AppConfig& WebShell::config() const { return core_->config; }

std::shared_ptr<Window> WebShell::window(std::string_view label) { return core_->window_of(label); }

// A copy, so the caller can go through it while windows open and close. The pointers keep a closed
// window's object alive, but not the window open.
std::vector<std::shared_ptr<Window>> WebShell::windows() {
  std::lock_guard lock(core_->mutex);
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [label, w] : core_->windows) out.push_back(w);
  return out;
}

// The label becomes the key of `windows` and part of the page address, so "main-2" is accepted and
// "Main" or "a b" is not. The window is registered before it is shown, because the viewer is
// opened by label.
std::expected<std::shared_ptr<Window>, ShellError> WebShell::build_window(const WindowConfig& config) {
  if (config.label.empty() || config.label.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") != std::string::npos)
    return std::unexpected(ShellError{ShellError::Kind::Failed, "bad window label"});
  auto w = std::make_shared<WebWindow>(core_, config, random_hex(32), core_->monitor);
  {
    std::lock_guard lock(core_->mutex);
    // The test and the insertion share one lock, so of two calls with the same label only one
    // succeeds; the other's new window is discarded.
    if (core_->windows.contains(config.label))
      return std::unexpected(ShellError{ShellError::Kind::Failed, "a window labelled " + config.label + " exists"});
    core_->windows[config.label] = w;
  }
  // Runs after the lock is released, as showing goes back through the core. A failure to show does
  // not undo the window, which is returned all the same.
  if (config.visible) (void)w->show();
  return w;
}

std::expected<std::optional<Monitor>, ShellError> WebShell::primary_monitor() {
  return std::optional<Monitor>(core_->monitor);
}

std::expected<void, ShellError> WebShell::emit(std::string_view event, const json::Json& payload) {
  core_->broadcast(event, payload);
  return {};
}

// An unknown label is an error here, whereas `emit` broadcasts and always succeeds.
std::expected<void, ShellError> WebShell::emit_to(std::string_view label, std::string_view event,
                                                  const json::Json& payload) {
  auto w = window(label);
  if (!w) return std::unexpected(ShellError{ShellError::Kind::NoWindow, std::string(label)});
  return w->emit(event, payload);
}

std::expected<void, ShellError> WebShell::set_tray(TrayIcon icon) {
  {
    std::lock_guard lock(core_->mutex);
    core_->tray = std::move(icon);
  }
  // Done without the mutex, like the publishing in TrayModel's setters.
  core_->show_tray_on_bus();
  return {};
}

// Points into the core, so it is valid only as long as the core is.
Tray* WebShell::tray() { return &core_->tray_model; }

std::optional<TrayIcon> WebShell::tray_model() const {
  std::lock_guard lock(core_->mutex);
  return core_->tray;
}

void WebShell::click_tray_item(std::string_view id) { core_->tray_item_clicked(id, false); }

void WebShell::click_tray_icon(TrayClick click) { core_->tray_icon_clicked(click); }

platform::Autostart& WebShell::autostart() { return *core_->autostart; }

namespace {

// What the opener is handed for an address of an allowed scheme. A web address may carry a secret
// (a sign-in's state and challenge), and the browser's command line is readable by every local
// user: the browser gets a private launch page that goes on to it.
std::expected<std::string, ShellError> link_target(WebShell::Core& core, std::string_view url) {
  auto colon = url.find(':');
  auto scheme = colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
  const auto& allowed = core.config.link_schemes;
  if (scheme.empty() || std::find(allowed.begin(), allowed.end(), scheme) == allowed.end())
    return std::unexpected(ShellError{ShellError::Kind::NotAllowed, "link scheme"});
  // Checked before the launch page is written, so a missing opener leaves no page behind.
  if (!core.links) return std::unexpected(ShellError{ShellError::Kind::Failed, "no link opener"});
  std::string target(url);
  if (scheme == "http" || scheme == "https") {
    auto page = core.write_launch_page(kLinkLaunchPages, target);
    if (!page) return std::unexpected(ShellError{ShellError::Kind::Failed, page.error()});
    target = "file://" + page->string();
  }
  return target;
}

}  // namespace

// Uses `links` without a test of its own because link_target has already failed when there is
// none.
std::expected<void, ShellError> WebShell::open_link(std::string_view url) {
  auto target = link_target(*core_, url);
  if (!target) return std::unexpected(target.error());
  if (auto r = core_->links->open(*target); !r) return std::unexpected(ShellError{ShellError::Kind::Failed, r.error()});
  return {};
}

// Takes the url by value, since the caller's string may be gone when the coroutine runs. The
// opener belongs to the core, so the shell has to outlive the task.
runtime::Task<std::expected<void, ShellError>> WebShell::open_link_checked(std::string url, runtime::Duration limit) {
  auto target = link_target(*core_, url);
  if (!target) co_return std::unexpected(target.error());
  auto r = co_await core_->links->open_and_check(std::move(*target), limit);
  if (!r) co_return std::unexpected(ShellError{ShellError::Kind::Failed, r.error()});
  co_return std::expected<void, ShellError>{};
}

// Hands the path straight to the opener: the scheme list and launch pages apply only to addresses.
std::expected<void, ShellError> WebShell::open_file(const std::filesystem::path& file) {
  if (!core_->links) return std::unexpected(ShellError{ShellError::Kind::Failed, "no link opener"});
  if (auto r = core_->links->open_file(file); !r) return std::unexpected(ShellError{ShellError::Kind::Failed, r.error()});
  return {};
}

std::expected<void, ShellError> WebShell::reveal_file(const std::filesystem::path& file) {
  if (!core_->links) return std::unexpected(ShellError{ShellError::Kind::Failed, "no link opener"});
  if (auto r = core_->links->reveal(file); !r) return std::unexpected(ShellError{ShellError::Kind::Failed, r.error()});
  return {};
}

// An error is returned even though the text was logged, so the caller can tell that nothing was
// shown on the desktop.
std::expected<void, ShellError> WebShell::notify(const Notification& n) {
  // Through the desktop's notification service when the bus has one, else in the log.
  if (core_->bus) {
    auto shown = core_->bus->notify(core_->config.product_name, n.title, n.body);
    if (shown) return {};
    log::info(log::kShellTarget, "notification", {{"title", n.title}, {"body", n.body}, {"reason", shown.error()}});
    return std::unexpected(ShellError{ShellError::Kind::Failed, shown.error()});
  }
  log::info(log::kShellTarget, "notification", {{"title", n.title}, {"body", n.body}});
  return std::unexpected(ShellError{ShellError::Kind::Failed, "no desktop bus"});
}

runtime::Executor WebShell::executor() { return core_->executor; }

// The first code wins: exit(3) followed by exit(0) makes `run` return 3. Without a running `run`
// the code is just kept for it. The signal is sent under the lock, so the thread cannot leave
// `run` between the test and the kill.
void WebShell::exit(int code) {
  std::lock_guard lock(core_->exit_mutex);
  if (!core_->exit_code) core_->exit_code = code;
  if (core_->run_thread) pthread_kill(*core_->run_thread, SIGUSR1);
}

}  // namespace tvl::shell
