#include "shell/web/web_shell.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "embed/embed.hpp"
#include "log/log.hpp"
#include "net/form.hpp"
#include "net/server.hpp"
#include "platform/autostart.hpp"
#include "platform/link_opener.hpp"
#include "platform/spawn.hpp"
#include "text/encode.hpp"

namespace tvl::embed::web {
const Asset* find(std::string_view path);
}
namespace tvl::embed::bridge {
const Asset* find(std::string_view path);
}

namespace tvl::shell {

namespace {

constexpr const char* kTarget = "tvl_desktop::shell";
constexpr std::string_view kSocketPath = "/__tvl/ws";
constexpr std::string_view kOpenPrefix = "/__tvl/open/";

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("no random source");
  return text::hex(raw);
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string message(const json::Json& j) { return json::write_compact(j); }
std::string message(const json::OrderedJson& j) { return json::write_compact(j); }

}  // namespace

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

Viewer choose_viewer(const std::optional<std::string>& setting, const std::filesystem::path& profile_dir) {
  Viewer v;
  if (setting && *setting == "none") return v;
  v.profile_dir = profile_dir;
  if (setting && !setting->empty()) {
    v.kind = Viewer::Kind::Chromium;
    v.program = *setting;
    return v;
  }
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(candidate, X_OK) == 0) {
      v.kind = Viewer::Kind::Chromium;
      v.program = candidate;
      return v;
    }
  }
  v.kind = Viewer::Kind::Opener;
  return v;
}

Monitor model_monitor(const std::optional<std::string>& setting) {
  Monitor m{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  if (!setting) return m;
  long w = 0, h = 0;
  double scale = 1.0;
  int n = std::sscanf(setting->c_str(), "%ldx%ld@%lf", &w, &h, &scale);
  if (n < 2 || w < 100 || h < 100 || w > 100000 || h > 100000 || !(scale > 0.1 && scale < 10)) return m;
  m.area = {0, 0, w, h};
  m.work_area = {0, 0, w, h - 40};
  m.scale_factor = scale;
  return m;
}

// A page's connection: its window and its socket. Closed once the page is gone.
struct Conn {
  std::string label;
  std::shared_ptr<net::WebSocket> socket;
  std::atomic<bool> open{true};
  void send(const json::Json& j) {
    if (open) socket->write(message(j));
  }
  void send_ordered(const json::OrderedJson& j) {
    if (open) socket->write(message(j));
  }
};

class WebWindow;

class TrayModel final : public Tray {
 public:
  explicit TrayModel(WebShell::Core& core) : core_(core) {}
  void set_tooltip(std::string tooltip) override;
  void set_image(Image image) override;
  void set_item_label(std::string_view id, std::string label) override;
  void set_item_checked(std::string_view id, bool checked) override;

 private:
  WebShell::Core& core_;
};

struct WebShell::Core {
  mutable std::mutex mutex;
  AppConfig config;
  runtime::Executor executor;
  Viewer viewer;
  Monitor monitor;
  std::unique_ptr<platform::Autostart> autostart;
  std::unique_ptr<platform::LinkOpener> links;
  std::unique_ptr<net::HttpServer> server;
  std::uint16_t port = 0;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  CommandHandler handler;
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows;
  std::vector<std::shared_ptr<Conn>> conns;
  std::map<std::string, std::string, std::less<>> launch_codes;  // one-time code -> label
  std::optional<TrayIcon> tray;
  TrayModel tray_model{*this};

  std::mutex exit_mutex;
  std::condition_variable exit_cv;
  std::optional<int> exit_code;

  std::vector<std::shared_ptr<Conn>> conns_of(std::string_view label) {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<Conn>> out;
    for (auto& c : conns)
      if (label.empty() || c->label == label) out.push_back(c);
    return out;
  }
  std::optional<std::string> label_of_token(std::string_view token) const;
  // An event to every page of every window.
  void broadcast(std::string_view event, const json::Json& payload) {
    for (auto& c : conns_of("")) c->send({{"t", "event"}, {"event", event}, {"payload", payload}});
  }
  void open_viewer(const std::string& label);
};

class WebWindow final : public Window {
 public:
  WebWindow(std::weak_ptr<WebShell::Core> core, WindowConfig config, std::string token, Monitor monitor)
      : core_(std::move(core)), config_(std::move(config)), token_(std::move(token)), monitor_(std::move(monitor)) {
    size_ = config_.size;
    if (config_.position) {
      position_ = *config_.position;
    } else {
      double s = monitor_.scale_factor;
      position_ = {monitor_.work_area.x / s + (monitor_.work_area.width / s - size_.width) / 2,
                   monitor_.work_area.y / s + (monitor_.work_area.height / s - size_.height) / 2};
    }
  }

  const std::string& token() const { return token_; }
  const WindowConfig& config() const { return config_; }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // The page reported its real size (CSS pixels and device pixel ratio).
  void page_size(double width, double height, double ratio) {
    std::lock_guard lock(mutex_);
    reported_ = PhysicalSize{static_cast<std::int64_t>(width * ratio), static_cast<std::int64_t>(height * ratio)};
  }
  // True once: the window needs its viewer (never opened, or its page went away while shown).
  bool take_launch(bool page_present) {
    std::lock_guard lock(mutex_);
    if (closed_ || !visible_) return false;
    if (page_present) return false;
    auto now = std::chrono::steady_clock::now();
    if (launched_ && now - launched_at_ < std::chrono::seconds(10)) return false;
    launched_ = true;
    launched_at_ = now;
    return true;
  }
  std::pair<LogicalSize, LogicalPosition> geometry() const {
    std::lock_guard lock(mutex_);
    return {size_, position_};
  }
  int drags() const {
    std::lock_guard lock(mutex_);
    return drags_;
  }

  std::string label() const override { return config_.label; }
  std::expected<std::optional<Monitor>, ShellError> current_monitor() const override {
    if (auto e = gone()) return std::unexpected(*e);
    return std::optional<Monitor>(monitor_);
  }
  std::expected<std::optional<Monitor>, ShellError> primary_monitor() const override {
    return std::optional<Monitor>(monitor_);
  }
  std::expected<PhysicalSize, ShellError> inner_size() const override {
    if (auto e = gone()) return std::unexpected(*e);
    std::lock_guard lock(mutex_);
    if (reported_ && !size_set_) return *reported_;
    return PhysicalSize{static_cast<std::int64_t>(size_.width * monitor_.scale_factor),
                        static_cast<std::int64_t>(size_.height * monitor_.scale_factor)};
  }
  std::expected<PhysicalSize, ShellError> outer_size() const override { return inner_size(); }
  std::expected<PhysicalRect, ShellError> outer_position() const override {
    if (auto e = gone()) return std::unexpected(*e);
    std::lock_guard lock(mutex_);
    double s = monitor_.scale_factor;
    return PhysicalRect{static_cast<std::int64_t>(position_.x * s), static_cast<std::int64_t>(position_.y * s),
                        static_cast<std::int64_t>(size_.width * s), static_cast<std::int64_t>(size_.height * s)};
  }
  std::expected<void, ShellError> set_size(LogicalSize size) override {
    return change([&] {
      size_ = size;
      size_set_ = true;
      reported_.reset();
    }, true);
  }
  std::expected<void, ShellError> set_position(LogicalPosition position) override {
    return change([&] { position_ = position; }, true);
  }
  std::expected<void, ShellError> show() override;
  std::expected<void, ShellError> hide() override { return change([&] { visible_ = false; }); }
  std::expected<void, ShellError> unminimize() override { return change([&] { minimized_ = false; }); }
  std::expected<void, ShellError> minimize() override { return change([&] { minimized_ = true; }); }
  std::expected<void, ShellError> maximize() override { return change([&] { maximized_ = true; }); }
  std::expected<void, ShellError> unmaximize() override { return change([&] { maximized_ = false; }); }
  std::expected<bool, ShellError> is_maximized() const override {
    if (auto e = gone()) return std::unexpected(*e);
    std::lock_guard lock(mutex_);
    return maximized_;
  }
  std::expected<bool, ShellError> is_visible() const override {
    if (auto e = gone()) return std::unexpected(*e);
    std::lock_guard lock(mutex_);
    return visible_;
  }
  std::expected<void, ShellError> set_focus() override;
  std::expected<void, ShellError> start_dragging() override { return change([&] { ++drags_; }); }
  std::expected<void, ShellError> set_always_on_top(bool on) override { return change([&] { on_top_ = on; }); }
  std::expected<void, ShellError> set_ignore_cursor_events(bool on) override {
    return change([&] { click_through_ = on; });
  }
  std::expected<void, ShellError> close() override;
  std::expected<void, ShellError> emit(std::string_view event, const json::Json& payload) override;

 private:
  std::optional<ShellError> gone() const {
    std::lock_guard lock(mutex_);
    if (closed_) return ShellError{ShellError::Kind::NoWindow, config_.label};
    return std::nullopt;
  }
  template <class F>
  std::expected<void, ShellError> change(F f, bool geometry = false) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(ShellError{ShellError::Kind::NoWindow, config_.label});
      f();
    }
    if (geometry) push_geometry();
    return {};
  }
  void push_geometry();
  void send_to_pages(const json::Json& j);

  std::weak_ptr<WebShell::Core> core_;
  WindowConfig config_;
  std::string token_;
  Monitor monitor_;
  mutable std::mutex mutex_;
  LogicalSize size_;
  LogicalPosition position_;
  std::optional<PhysicalSize> reported_;
  bool size_set_ = false;
  bool visible_ = false, minimized_ = false, maximized_ = false, closed_ = false, on_top_ = false,
       click_through_ = false;
  bool launched_ = false;
  std::chrono::steady_clock::time_point launched_at_{};
  int drags_ = 0;
};

void WebWindow::send_to_pages(const json::Json& j) {
  auto core = core_.lock();
  if (!core) return;
  for (auto& c : core->conns_of(config_.label)) c->send(j);
}

void WebWindow::push_geometry() {
  auto [size, pos] = geometry();
  double s = monitor_.scale_factor;
  send_to_pages({{"t", "geometry"}, {"x", pos.x * s}, {"y", pos.y * s}, {"width", size.width * s},
                 {"height", size.height * s}});
}

std::expected<void, ShellError> WebWindow::show() {
  if (auto r = change([&] { visible_ = true; }); !r) return r;
  auto core = core_.lock();
  if (!core) return {};
  if (take_launch(!core->conns_of(config_.label).empty())) core->open_viewer(config_.label);
  return {};
}

std::expected<void, ShellError> WebWindow::set_focus() {
  if (auto r = change([] {}); !r) return r;
  send_to_pages({{"t", "focus"}});
  return {};
}

std::expected<void, ShellError> WebWindow::emit(std::string_view event, const json::Json& payload) {
  if (auto e = gone()) return std::unexpected(*e);
  send_to_pages({{"t", "event"}, {"event", event}, {"payload", payload}});
  return {};
}

std::expected<void, ShellError> WebWindow::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return {};
    closed_ = true;
  }
  auto core = core_.lock();
  if (!core) return {};
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(core->mutex);
    auto it = core->windows.find(config_.label);
    if (it != core->windows.end() && it->second.get() == this) core->windows.erase(it);
    for (auto& c : core->conns)
      if (c->label == config_.label) conns.push_back(c);
  }
  for (auto& c : conns) {
    c->open = false;
    c->socket->close();
  }
  return {};
}

void TrayModel::set_tooltip(std::string tooltip) {
  std::lock_guard lock(core_.mutex);
  if (core_.tray) core_.tray->tooltip = std::move(tooltip);
}
void TrayModel::set_image(Image image) {
  std::lock_guard lock(core_.mutex);
  if (core_.tray) core_.tray->image = std::move(image);
}
void TrayModel::set_item_label(std::string_view id, std::string label) {
  std::lock_guard lock(core_.mutex);
  if (!core_.tray) return;
  for (auto& item : core_.tray->menu)
    if (item.id == id) item.label = label;
}
void TrayModel::set_item_checked(std::string_view id, bool checked) {
  std::lock_guard lock(core_.mutex);
  if (!core_.tray) return;
  for (auto& item : core_.tray->menu)
    if (item.id == id) item.checked = checked;
}

std::optional<std::string> WebShell::Core::label_of_token(std::string_view token) const {
  std::lock_guard lock(mutex);
  for (const auto& [label, w] : windows)
    if (same_secret(w->token(), token)) return label;
  return std::nullopt;
}

void WebShell::Core::open_viewer(const std::string& label) {
  std::shared_ptr<WebWindow> w;
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    w = it->second;
  }
  std::string page = "http://" + host + "/" + w->config().page + "?label=" + label;
  if (viewer.kind == Viewer::Kind::None) {
    // Standard output is the starting program's own; the log never gets the token.
    std::printf("window %s %s#%s\n", label.c_str(), page.c_str(), w->token().c_str());
    std::fflush(stdout);
    log::info(kTarget, "window address", {{"label", label}, {"address", page}});
    return;
  }
  // A browser's command line is readable by other local users, so it carries a one-time code
  // that the server trades for the page address with the token.
  std::string code = random_hex(16);
  {
    std::lock_guard lock(mutex);
    launch_codes[code] = label;
  }
  std::string launch = "http://" + host + std::string(kOpenPrefix) + code;
  log::info(kTarget, "window opened", {{"label", label}, {"address", page}});
  if (viewer.kind == Viewer::Kind::Opener) {
    if (!links) return;
    if (auto r = links->open(launch); !r) log::warn(kTarget, "viewer not started", {{"error", r.error()}});
    return;
  }
  auto [size, pos] = w->geometry();
  double s = monitor.scale_factor;
  std::vector<std::string> args{viewer.program,
                                "--app=" + launch,
                                "--user-data-dir=" + viewer.profile_dir.string(),
                                "--no-first-run",
                                "--no-default-browser-check",
                                "--window-size=" + std::to_string(static_cast<long>(size.width * s)) + "," +
                                    std::to_string(static_cast<long>(size.height * s)),
                                "--window-position=" + std::to_string(static_cast<long>(pos.x * s)) + "," +
                                    std::to_string(static_cast<long>(pos.y * s))};
  auto child = platform::spawn(args);
  if (!child) {
    log::warn(kTarget, "viewer not started", {{"error", child.error()}});
    return;
  }
  // The browser runs as long as the member keeps the window; it is reaped when it ends.
  child->detach();
}

namespace {

net::ServerResponse refuse(int status) {
  net::ServerResponse r;
  r.status = status;
  r.headers.push_back({"content-type", "text/plain; charset=utf-8"});
  r.body = status == 404 ? "not found" : "refused";
  return r;
}

class WebReply final : public Reply {
 public:
  WebReply(std::weak_ptr<Conn> conn, json::Json id) : conn_(std::move(conn)), id_(std::move(id)) {}
  void resolve(const json::OrderedJson& value) override {
    answer(json::OrderedJson{{"t", "reply"}, {"id", id_}, {"ok", true}, {"value", value}});
  }
  void reject(std::string error) override {
    answer(json::OrderedJson{{"t", "reply"}, {"id", id_}, {"ok", false}, {"error", std::move(error)}});
  }

 private:
  void answer(const json::OrderedJson& j) {
    if (answered_.exchange(true)) return;
    if (auto c = conn_.lock()) c->send_ordered(j);
  }
  std::weak_ptr<Conn> conn_;
  json::Json id_;
  std::atomic<bool> answered_{false};
};

class WebChannel final : public Channel {
 public:
  WebChannel(std::weak_ptr<Conn> conn, json::Json id) : conn_(std::move(conn)), id_(std::move(id)) {}
  std::expected<void, ShellError> send(const json::Json& m) override {
    auto c = conn_.lock();
    if (!c || !c->open) return std::unexpected(ShellError{ShellError::Kind::PageGone, {}});
    c->send({{"t", "channel"}, {"channel", id_}, {"message", m}});
    return {};
  }

 private:
  std::weak_ptr<Conn> conn_;
  json::Json id_;
};

}  // namespace

namespace {

using Core = WebShell::Core;

bool host_ok(const Core& core, const net::ServerRequest& r) {
  auto host = r.header("host");
  return host && *host == core.host;
}

runtime::Task<net::ServerResponse> serve_http(std::weak_ptr<Core> weak, net::ServerRequest r) {
  auto core = weak.lock();
  if (!core) co_return refuse(503);
  // Only pages addressed to this shell by its own host name and port (no DNS rebinding).
  if (!host_ok(*core, r)) co_return refuse(403);
  if (r.method != "GET" && r.method != "HEAD") co_return refuse(405);

  net::ServerResponse res;
  res.headers.push_back({"content-security-policy", core->config.content_security_policy});
  res.headers.push_back({"cache-control", "no-store"});
  res.headers.push_back({"x-content-type-options", "nosniff"});
  res.headers.push_back({"referrer-policy", "no-referrer"});

  if (r.path.starts_with(kOpenPrefix)) {
    auto code = r.path.substr(kOpenPrefix.size());
    std::optional<std::string> label;
    {
      std::lock_guard lock(core->mutex);
      auto it = core->launch_codes.find(code);
      if (it != core->launch_codes.end()) {
        label = it->second;
        core->launch_codes.erase(it);
      }
    }
    std::shared_ptr<WebWindow> w;
    if (label) {
      std::lock_guard lock(core->mutex);
      auto it = core->windows.find(*label);
      if (it != core->windows.end()) w = it->second;
    }
    if (!w) co_return refuse(404);
    res.status = 303;
    res.headers.push_back({"location", "/" + w->config().page + "?label=" + *label + "#" + w->token()});
    co_return res;
  }

  const embed::Asset* asset = nullptr;
  std::string path = r.path == "/" ? std::string("index.html") : net::form_decode(r.path.substr(1));
  if (r.path == "/__tvl/bridge.js")
    asset = embed::bridge::find("bridge.js");
  else if (!r.path.starts_with("/__tvl/"))
    asset = embed::web::find(path);
  if (!asset) {
    res.status = 404;
    res.body = "not found";
    co_return res;
  }
  res.headers.push_back({"content-type", std::string(content_type(asset->path))});
  if (asset->gzip) res.headers.push_back({"content-encoding", "gzip"});
  if (r.method == "GET") res.body = std::string(asset->text());
  co_return res;
}

std::optional<net::ServerResponse> check_upgrade(std::weak_ptr<Core> weak, const net::ServerRequest& r) {
  auto core = weak.lock();
  if (!core) return refuse(503);
  auto origin = r.header("origin");
  auto token = net::query_value(r.query, "token");
  if (r.path != kSocketPath || !host_ok(*core, r) || !origin || *origin != core->origin || !token ||
      !core->label_of_token(*token)) {
    log::warn(kTarget, "bridge connection refused", {{"origin", origin.value_or("none")}});
    return refuse(403);
  }
  return std::nullopt;
}

void handle_message(Core& core, const std::shared_ptr<Conn>& conn, std::string_view text) {
  auto msg = json::parse(text);
  if (!msg || !msg->is_object() || !msg->contains("t") || !(*msg)["t"].is_string()) return;
  auto& m = *msg;
  const auto t = m["t"].get<std::string>();
  json::Json id = m.contains("id") ? m["id"] : json::Json(nullptr);
  auto reply = std::make_shared<WebReply>(conn, id);
  auto str = [&](const char* key) -> std::optional<std::string> {
    if (!m.contains(key) || !m[key].is_string()) return std::nullopt;
    return m[key].get<std::string>();
  };
  auto payload = m.contains("payload") ? m["payload"] : json::Json(nullptr);

  if (t == "invoke") {
    auto cmd = str("cmd");
    if (!cmd) return reply->reject("bad call");
    Invoke call;
    call.command = *cmd;
    call.args = m.contains("args") && m["args"].is_object() ? m["args"] : json::Json::object();
    call.window = conn->label;
    for (auto it = call.args.begin(); it != call.args.end(); ++it) {
      const auto& v = it.value();
      if (v.is_object() && v.size() == 1 && v.contains("__tvlChannel"))
        call.channels[it.key()] = std::make_shared<WebChannel>(conn, v["__tvlChannel"]);
    }
    call.reply = reply;
    CommandHandler handler;
    {
      std::lock_guard lock(core.mutex);
      handler = core.handler;
    }
    if (!handler || !handler(std::move(call))) reply->reject(command_not_found(*cmd));
  } else if (t == "emit") {
    auto event = str("event");
    if (!event) return reply->reject("bad event");
    core.broadcast(*event, payload);
    reply->resolve(nullptr);
  } else if (t == "emitTo") {
    auto event = str("event");
    auto label = str("label");
    if (!event || !label) return reply->reject("bad event");
    for (auto& c : core.conns_of(*label)) c->send({{"t", "event"}, {"event", *event}, {"payload", payload}});
    reply->resolve(nullptr);
  } else if (t == "window") {
    std::shared_ptr<WebWindow> w;
    {
      std::lock_guard lock(core.mutex);
      auto it = core.windows.find(conn->label);
      if (it != core.windows.end()) w = it->second;
    }
    auto op = str("op");
    if (!w) return reply->reject(error_text({ShellError::Kind::NoWindow, conn->label}));
    std::expected<void, ShellError> r;
    if (op == "toggleMaximize") {
      auto max = w->is_maximized();
      r = !max ? std::unexpected(max.error()) : (*max ? w->unmaximize() : w->maximize());
    } else if (op == "startDragging") {
      r = w->start_dragging();
    } else {
      return reply->reject("unknown window operation");
    }
    if (r)
      reply->resolve(nullptr);
    else
      reply->reject(error_text(r.error()));
  } else if (t == "size") {
    std::shared_ptr<WebWindow> w;
    {
      std::lock_guard lock(core.mutex);
      auto it = core.windows.find(conn->label);
      if (it != core.windows.end()) w = it->second;
    }
    if (w && m.contains("width") && m["width"].is_number() && m.contains("height") && m["height"].is_number())
      w->page_size(m["width"].get<double>(), m["height"].get<double>(),
                   m.contains("scale") && m["scale"].is_number() ? m["scale"].get<double>() : 1.0);
  }
}

runtime::Task<void> serve_socket(std::weak_ptr<Core> weak, net::ServerRequest r, std::shared_ptr<net::WebSocket> ws) {
  auto core = weak.lock();
  if (!core) co_return;
  auto token = net::query_value(r.query, "token");
  auto label = token ? core->label_of_token(*token) : std::nullopt;
  if (!label) co_return;
  auto conn = std::make_shared<Conn>();
  conn->label = *label;
  conn->socket = ws;
  {
    std::lock_guard lock(core->mutex);
    core->conns.push_back(conn);
  }
  log::info(kTarget, "page joined", {{"label", *label}});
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

WebShell::~WebShell() { stop(); }

std::expected<std::unique_ptr<WebShell>, std::string> WebShell::start(WebShellOptions options) {
  auto core = std::make_shared<Core>();
  core->config = std::move(options.config);
  core->executor = options.executor;
  core->viewer = std::move(options.viewer);
  core->monitor = options.monitor;
  core->autostart = std::move(options.autostart);
  core->links = std::move(options.links);
  std::weak_ptr<Core> weak = core;
  net::HttpServer::Options server_options;
  server_options.upgrade_check = [weak](const net::ServerRequest& r) { return check_upgrade(weak, r); };
  server_options.socket_handler = [weak](net::ServerRequest r, std::shared_ptr<net::WebSocket> ws) {
    return serve_socket(weak, std::move(r), std::move(ws));
  };
  server_options.read_timeout = std::chrono::hours(24 * 365);  // a page's socket stays open while it lives
  auto server = net::HttpServer::start(
      options.executor, std::move(server_options), [weak](net::ServerRequest r) { return serve_http(weak, std::move(r)); });
  if (!server) return std::unexpected(server.error());
  core->server = std::move(*server);
  core->port = core->server->port();
  core->host = "127.0.0.1:" + std::to_string(core->port);
  core->origin = "http://" + core->host;
  log::info(kTarget, "shell listening", {{"port", static_cast<std::uint64_t>(core->port)}});
  return std::unique_ptr<WebShell>(new WebShell(std::move(core)));
}

void WebShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(core_->mutex);
  core_->handler = std::move(handler);
}

std::uint16_t WebShell::port() const { return core_->port; }

std::string WebShell::window_address(std::string_view label) const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->windows.find(label);
  if (it == core_->windows.end()) return {};
  return core_->origin + "/" + it->second->config().page + "?label=" + std::string(label) + "#" + it->second->token();
}

int WebShell::run() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  timespec tick{0, 200'000'000};
  while (true) {
    {
      std::unique_lock lock(core_->exit_mutex);
      if (core_->exit_cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return core_->exit_code.has_value(); }))
        return *core_->exit_code;
    }
    if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) return 0;
  }
}

void WebShell::stop() {
  // The server goes while the runtime it runs on still exists.
  std::unique_ptr<net::HttpServer> server;
  {
    std::lock_guard lock(core_->mutex);
    server = std::move(core_->server);
  }
  if (server) server->stop();
  server.reset();
  for (auto& c : core_->conns_of("")) {
    c->open = false;
    c->socket->close();
  }
}

const AppConfig& WebShell::config() const { return core_->config; }

std::shared_ptr<Window> WebShell::window(std::string_view label) {
  std::lock_guard lock(core_->mutex);
  auto it = core_->windows.find(label);
  if (it == core_->windows.end()) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<Window>> WebShell::windows() {
  std::lock_guard lock(core_->mutex);
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [label, w] : core_->windows) out.push_back(w);
  return out;
}

std::expected<std::shared_ptr<Window>, ShellError> WebShell::build_window(const WindowConfig& config) {
  if (config.label.empty() || config.label.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") != std::string::npos)
    return std::unexpected(ShellError{ShellError::Kind::Failed, "bad window label"});
  auto w = std::make_shared<WebWindow>(core_, config, random_hex(32), core_->monitor);
  {
    std::lock_guard lock(core_->mutex);
    if (core_->windows.contains(config.label))
      return std::unexpected(ShellError{ShellError::Kind::Failed, "a window labelled " + config.label + " exists"});
    core_->windows[config.label] = w;
  }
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

std::expected<void, ShellError> WebShell::emit_to(std::string_view label, std::string_view event,
                                                  const json::Json& payload) {
  auto w = window(label);
  if (!w) return std::unexpected(ShellError{ShellError::Kind::NoWindow, std::string(label)});
  return w->emit(event, payload);
}

std::expected<void, ShellError> WebShell::set_tray(TrayIcon icon) {
  std::lock_guard lock(core_->mutex);
  core_->tray = std::move(icon);
  return {};
}

Tray* WebShell::tray() { return &core_->tray_model; }

std::optional<TrayIcon> WebShell::tray_model() const {
  std::lock_guard lock(core_->mutex);
  return core_->tray;
}

void WebShell::click_tray_item(std::string_view id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->tray) handler = core_->tray->on_menu;
  }
  if (handler) handler(id);
}

void WebShell::click_tray_icon(TrayClick click) {
  std::function<void(const TrayClick&)> handler;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->tray) handler = core_->tray->on_click;
  }
  if (handler) handler(click);
}

platform::Autostart& WebShell::autostart() { return *core_->autostart; }

std::expected<void, ShellError> WebShell::open_link(std::string_view url) {
  auto colon = url.find(':');
  auto scheme = colon == std::string_view::npos ? std::string_view() : url.substr(0, colon);
  const auto& allowed = core_->config.link_schemes;
  if (scheme.empty() || std::find(allowed.begin(), allowed.end(), scheme) == allowed.end())
    return std::unexpected(ShellError{ShellError::Kind::NotAllowed, "link scheme"});
  if (!core_->links) return std::unexpected(ShellError{ShellError::Kind::Failed, "no link opener"});
  if (auto r = core_->links->open(url); !r) return std::unexpected(ShellError{ShellError::Kind::Failed, r.error()});
  return {};
}

void WebShell::notify(const Notification& n) {
  // No desktop notification service is used; the notice is logged.
  log::info(kTarget, "notification", {{"title", n.title}, {"body", n.body}});
}

runtime::Executor WebShell::executor() { return core_->executor; }

void WebShell::exit(int code) {
  {
    std::lock_guard lock(core_->exit_mutex);
    if (!core_->exit_code) core_->exit_code = code;
  }
  core_->exit_cv.notify_all();
}

}  // namespace tvl::shell
