// The viewer launch: how a window of the model reaches the screen.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log/log.hpp"
#include "platform/spawn.hpp"
#include "shell/web/core.hpp"

namespace tvl::shell {

namespace {

// `<program> --app=<launch>` in a profile of its own, at the window's size and place.
std::vector<std::string> chromium_arguments(const Viewer& viewer, const std::string& launch, const WebWindow& w,
                                            double scale) {
  auto [size, pos] = w.geometry();
  auto pixels = [scale](double a, double b) {
    return std::to_string(static_cast<long>(a * scale)) + "," + std::to_string(static_cast<long>(b * scale));
  };
  return {viewer.program,
          "--app=" + launch,
          "--user-data-dir=" + viewer.profile_dir.string(),
          "--no-first-run",
          "--no-default-browser-check",
          "--window-size=" + pixels(size.width, size.height),
          "--window-position=" + pixels(pos.x, pos.y)};
}

// The launch page's text: straight on to `address` (label and page are plain names, the token
// hexadecimal, so the address needs no escaping in the script's string).
std::string launch_page_text(const std::string& address) {
  return "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<title>Tovrel</title><script>location.replace(\"" + address + "\")</script>\n";
}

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
    log::info(kTarget, "window address", {{"label", label}, {"address", page}});
    return;
  }
  // A browser's command line is readable by every local user, so it names a launch page in the
  // member's private folder instead; the page goes on to the address with the token.
  auto launch_page = write_launch_page(label, page + "#" + w->token());
  if (!launch_page) {
    log::warn(kTarget, "viewer not started", {{"error", launch_page.error()}});
    return;
  }
  std::string launch = "file://" + launch_page->string();
  log::info(kTarget, "window opened", {{"label", label}, {"address", page}});
  if (viewer.kind == Viewer::Kind::Opener) {
    if (!links) return;
    if (auto r = links->open(launch); !r) log::warn(kTarget, "viewer not started", {{"error", r.error()}});
    return;
  }
  auto child = platform::spawn(chromium_arguments(viewer, launch, *w, monitor.scale_factor));
  if (!child) {
    log::warn(kTarget, "viewer not started", {{"error", child.error()}});
    return;
  }
  // The browser runs as long as the member keeps the window; it is reaped when it ends.
  child->detach();
}

}  // namespace tvl::shell
