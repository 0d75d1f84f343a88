// The viewer launch: how a window of the model reaches the screen, and the viewer process's life
// (closed when the window hides, watched so that a window closed from outside counts as closed).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "platform/spawn.hpp"
#include "shell/web/core.hpp"

namespace tvl::shell {

namespace asio = boost::asio;

struct ViewerProcess {
  std::mutex mutex;  // guards the child, the descriptor and `closed`
  platform::Child child;
  std::unique_ptr<asio::posix::stream_descriptor> end;
  bool closed = false;  // the shell ended it
  std::string label;
  std::string program;
  std::atomic<bool> joined{false};  // a page of the window joined while it ran
};

namespace {

// `<program> --app=<launch>` in a profile of its own per window, at the window's size and place
// in physical pixels; as root, without Chromium's sandbox (it refuses to start otherwise).
std::vector<std::string> chromium_arguments(const Viewer& viewer, const std::string& launch, const WebWindow& w,
                                            double scale) {
  auto [size, pos] = w.geometry();
  auto pixels = [scale](double a, double b) {
    return std::to_string(std::lround(a * scale)) + "," + std::to_string(std::lround(b * scale));
  };
  std::vector<std::string> args{viewer.program,
                                "--app=" + launch,
                                "--user-data-dir=" + (viewer.profile_dir / w.label()).string(),
                                "--no-first-run",
                                "--no-default-browser-check",
                                "--window-size=" + pixels(size.width, size.height),
                                "--window-position=" + pixels(pos.x, pos.y)};
  if (viewer.no_sandbox) args.push_back("--no-sandbox");
  return args;
}

// `text` inside a script's double-quoted string: quotes, backslashes, control characters and
// "<" (which could end the script) escaped.
std::string script_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '<' || byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// The launch page's text: straight on to `address`.
std::string launch_page_text(const std::string& address) {
  return "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<title>Tovrel</title><script>location.replace(\"" + script_string(address) + "\")</script>\n";
}

// Signals that end a program from outside (the window manager, the member, the session).
bool ended_from_outside(const platform::ChildExit& e) {
  return e.signal == SIGTERM || e.signal == SIGKILL || e.signal == SIGINT || e.signal == SIGHUP;
}

// Why a viewer that ended before its page joined did not open, or none when it was closed.
std::optional<std::string> failure_of(const ViewerProcess& p, const std::optional<platform::ChildExit>& e) {
  if (p.joined || !e) return std::nullopt;
  if (e->signal != 0 && !ended_from_outside(*e))
    return p.program + " ended by signal " + std::to_string(e->signal) + " before its page opened";
  if (e->signal == 0 && e->code != 0)
    return p.program + " ended with code " + std::to_string(e->code) + " before its page opened";
  return std::nullopt;
}

// One line on standard error and in the log: the window did not open, why, and where its page
// is. Standard error is the starting program's own; the log never gets the token.
void report_not_opened(WebShell::Core& core, const std::string& label, const std::string& reason) {
  auto w = core.window_of(label);
  std::string page = "http://" + core.host + "/" + (w ? w->config().page : std::string("index.html")) +
                     "?label=" + label;
  std::fprintf(stderr, "window %s did not open (%s); open %s#%s in a browser\n", label.c_str(), reason.c_str(),
               page.c_str(), w ? w->token().c_str() : "");
  std::fflush(stderr);
  log::warn(log::kShellTarget, "window not opened", {{"label", label}, {"reason", reason}, {"address", page}});
}

// Waits for the child's end descriptor (p->mutex held); runs `viewer_ended` once it is readable.
void watch_viewer(std::weak_ptr<WebShell::Core> weak, std::shared_ptr<ViewerProcess> p) {
  p->end->async_wait(asio::posix::stream_descriptor::wait_read, [weak, p](const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    if (auto core = weak.lock()) core->viewer_ended(p);
  });
}

// How long the watch waits to reap a child whose end descriptor is readable (it has ended).
constexpr std::chrono::milliseconds kReapWait{1000};

}  // namespace

std::expected<std::filesystem::path, std::string> WebShell::Core::write_launch_page(const std::string& label,
                                                                                    const std::string& address) {
  if (viewer.launch_dir.empty()) return std::unexpected(std::string("no private folder for launch pages"));
  auto file = viewer.launch_dir / ("open-" + random_hex(16) + ".html");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("launch page: " + std::string(std::strerror(errno)));
  auto text = launch_page_text(address);
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) {
    ::unlink(file.c_str());
    return std::unexpected(std::string("launch page: short write"));
  }
  {
    std::lock_guard lock(mutex);
    launch_pages.emplace(label, file);
  }
  // A page never used (the viewer failed, the member closed it at once) is gone after its life.
  auto* c = clock;
  runtime::spawn(executor, "launch page life", [](runtime::Clock* c, std::weak_ptr<Core> weak, std::filesystem::path file) -> runtime::Task<void> {
    co_await c->sleep_for(kLaunchPageLife);
    if (auto core = weak.lock()) core->drop_launch_page(file);
  }(c, weak_from_this(), file));
  return file;
}

void WebShell::Core::drop_launch_pages(std::string_view label) {
  std::vector<std::filesystem::path> files;
  {
    std::lock_guard lock(mutex);
    for (auto it = launch_pages.begin(); it != launch_pages.end();) {
      if (label.empty() || it->first == label) {
        files.push_back(it->second);
        it = launch_pages.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& f : files) ::unlink(f.c_str());
}

void WebShell::Core::drop_launch_page(const std::filesystem::path& file) {
  bool known = false;
  {
    std::lock_guard lock(mutex);
    for (auto it = launch_pages.begin(); it != launch_pages.end(); ++it) {
      if (it->second == file) {
        launch_pages.erase(it);
        known = true;
        break;
      }
    }
  }
  if (known) ::unlink(file.c_str());
}

Viewer choose_viewer(const std::optional<std::string>& setting, const std::filesystem::path& profile_dir) {
  Viewer v;
  if (setting && *setting == "none") return v;
  v.profile_dir = profile_dir;
  v.no_sandbox = ::geteuid() == 0;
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

void WebShell::Core::open_viewer(const std::string& label) {
  auto w = window_of(label);
  if (!w) return;
  std::string page = "http://" + host + "/" + w->config().page + "?label=" + label;
  if (viewer.kind == Viewer::Kind::None) {
    // Standard output is the starting program's own; the log never gets the token.
    std::printf("window %s %s#%s\n", label.c_str(), page.c_str(), w->token().c_str());
    std::fflush(stdout);
    log::info(log::kShellTarget, "window address", {{"label", label}, {"address", page}});
    return;
  }
  // A browser's command line is readable by every local user, so it names a launch page in the
  // member's private folder instead; the page goes on to the address with the token.
  auto launch_page = write_launch_page(label, page + "#" + w->token());
  if (!launch_page) {
    {
      std::lock_guard lock(mutex);
      viewers.erase(label);  // the show that took it starts nothing; the next one may try again
    }
    log::warn(log::kShellTarget, "viewer not started", {{"error", launch_page.error()}});
    report_not_opened(*this, label, launch_page.error());
    return;
  }
  std::string launch = "file://" + launch_page->string();
  log::info(log::kShellTarget, "window opened", {{"label", label}, {"address", page}});
  if (viewer.kind == Viewer::Kind::Opener) {
    if (!links) return;
    if (auto r = links->open(launch); !r) log::warn(log::kShellTarget, "viewer not started", {{"error", r.error()}});
    return;
  }
  start_browser(label, launch, *w);
}

void WebShell::Core::start_browser(const std::string& label, const std::string& launch, const WebWindow& w) {
  std::shared_ptr<ViewerProcess> p;
  bool warn_sandbox = false;
  {
    std::lock_guard lock(mutex);
    if (auto it = viewers.find(label); it != viewers.end()) p = it->second;
    warn_sandbox = viewer.no_sandbox && !std::exchange(sandbox_warned, true);
  }
  if (!p) return;
  if (warn_sandbox) {
    std::fprintf(stderr, "running as root: the viewer %s starts without its sandbox\n", viewer.program.c_str());
    log::warn(log::kShellTarget, "viewer without sandbox",
              {{"reason", "running as root"}, {"program", viewer.program}});
  }
  auto child = platform::spawn(chromium_arguments(viewer, launch, w, monitor.scale_factor));
  if (!child) {
    {
      std::lock_guard lock(mutex);
      if (auto it = viewers.find(label); it != viewers.end() && it->second == p) viewers.erase(it);
    }
    log::warn(log::kShellTarget, "viewer not started", {{"error", child.error()}});
    report_not_opened(*this, label, child.error());
    return;
  }
  auto fd = child->open_end_fd();
  std::lock_guard lock(p->mutex);
  p->child = std::move(*child);
  if (p->closed) {
    p->child.terminate();
    p->child.detach();
  } else if (!fd) {
    // Without an end descriptor the browser is left to run and reaped when it ends.
    p->child.detach();
  } else {
    p->end = std::make_unique<asio::posix::stream_descriptor>(executor, *fd);
    watch_viewer(weak_from_this(), p);
  }
}

bool WebShell::Core::needs_viewer(WebWindow& w) {
  bool page_present = !conns_of(w.label()).empty();
  if (viewer.kind != Viewer::Kind::Chromium) return w.take_launch(page_present);
  if (!w.showing() || page_present) return false;
  std::lock_guard lock(mutex);
  if (viewers.contains(w.label())) return false;
  // Taken here, so two shows at once start one viewer.
  auto p = std::make_shared<ViewerProcess>();
  p->label = w.label();
  p->program = viewer.program;
  viewers[w.label()] = p;
  return true;
}

void WebShell::Core::close_viewer(std::string_view label) {
  std::shared_ptr<ViewerProcess> p;
  std::vector<std::shared_ptr<Conn>> pages;
  {
    std::lock_guard lock(mutex);
    auto it = viewers.find(label);
    if (it == viewers.end()) return;
    p = it->second;
    viewers.erase(it);
    // The pages of the closing browser window are let go at once, so a show right after opens
    // a new window rather than waiting on the old page.
    for (auto& c : conns)
      if (c->label == label) pages.push_back(c);
    std::erase_if(conns, [&](const std::shared_ptr<Conn>& c) { return c->label == label; });
  }
  for (auto& c : pages) {
    c->open = false;
    c->socket->close();
  }
  std::lock_guard lock(p->mutex);
  p->closed = true;  // the watch ends without a word: this end was asked for
  p->child.terminate();
  p->child.detach();
  p->end.reset();
}

void WebShell::Core::close_viewers() {
  std::vector<std::string> labels;
  {
    std::lock_guard lock(mutex);
    for (auto& [label, p] : viewers) labels.push_back(label);
  }
  for (auto& label : labels) close_viewer(label);
}

std::optional<platform::WindowId> WebShell::Core::native_window(std::string_view label) {
  if (!desktop) return std::nullopt;
  std::shared_ptr<ViewerProcess> p;
  {
    std::lock_guard lock(mutex);
    if (auto it = viewers.find(label); it != viewers.end()) p = it->second;
  }
  if (!p) return std::nullopt;
  int pid = -1;
  {
    std::lock_guard lock(p->mutex);
    if (!p->closed) pid = p->child.pid();
  }
  if (pid <= 0) return std::nullopt;
  return platform::largest_window_of(*desktop, static_cast<std::uint32_t>(pid));
}

void WebShell::Core::page_joined(std::string_view label) {
  std::lock_guard lock(mutex);
  if (auto it = viewers.find(label); it != viewers.end()) it->second->joined = true;
}

void WebShell::Core::viewer_ended(const std::shared_ptr<ViewerProcess>& p) {
  std::optional<platform::ChildExit> exit;
  {
    std::lock_guard lock(p->mutex);
    if (p->closed) return;
    exit = p->child.wait_for(kReapWait);
    p->end.reset();
  }
  std::function<void(std::string_view)> closed;
  {
    std::lock_guard lock(mutex);
    auto it = viewers.find(p->label);
    if (it == viewers.end() || it->second != p) return;  // closed by the shell meanwhile
    viewers.erase(it);
    closed = on_viewer_closed;
  }
  if (auto failure = failure_of(*p, exit)) return report_not_opened(*this, p->label, *failure);
  log::info(log::kShellTarget, "viewer closed", {{"label", p->label}});
  // Closed with the window manager: the same as the window's close button.
  if (closed) closed(p->label);
}

}  // namespace tvl::shell
