// The viewer launch: how a window of the model reaches the screen.
#include <unistd.h>

#include <cstdio>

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

}  // namespace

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
  auto child = platform::spawn(chromium_arguments(viewer, launch, *w, monitor.scale_factor));
  if (!child) {
    log::warn(kTarget, "viewer not started", {{"error", child.error()}});
    return;
  }
  // The browser runs as long as the member keeps the window; it is reaped when it ends.
  child->detach();
}

}  // namespace tvl::shell
