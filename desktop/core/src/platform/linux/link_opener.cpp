#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/link_opener.hpp"

extern char** environ;

namespace tvl::platform {

namespace {

class XdgLinkOpener final : public LinkOpener {
 public:
  std::expected<void, std::string> open(std::string_view address) override {
    // xdg-open reads a leading "-" as an option; an address never starts with one.
    if (address.empty() || address.front() == '-') return std::unexpected("not an address");
    std::string program = "xdg-open";
    std::string arg(address);
    std::vector<char*> argv{program.data(), arg.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return std::unexpected("xdg-open: " + std::string(std::strerror(rc)));
    // Reaper: owns only the child's pid and ends when xdg-open does (it may stay while a
    // browser it started runs in the foreground), so the caller never waits for it.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }
};

}  // namespace

std::unique_ptr<LinkOpener> make_link_opener() { return std::make_unique<XdgLinkOpener>(); }

}  // namespace tvl::platform
