/*
 * Answers questions about the host for the System interface: process id, data directory,
 * environment and UI language. Directory and language are both worked out from env(), which tells
 * an unset variable (nullopt) from an empty one; lowering the priority is passed on to the threads
 * code.
 */
#include <unistd.h>

#include <cstdlib>

#include "platform/factories.hpp"
#include "platform/system.hpp"
#include "platform/threads.hpp"

namespace tvl::platform {

std::uint32_t System::process_id() const { return static_cast<std::uint32_t>(::getpid()); }

namespace {

// Linux: $XDG_DATA_HOME, else ~/.local/share; LC_ALL / LC_MESSAGES / LANG; nice value 5 on every
// thread but the capture's.
class LinuxSystem final : public System {
 public:
  std::optional<std::filesystem::path> local_data_dir() const override {
    // A relative XDG_DATA_HOME is skipped in favour of HOME.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
    if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".local" / "share";
    return std::nullopt;
  }

  std::optional<std::string> env(std::string_view name) const override {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }

  std::string ui_language() const override {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      auto v = env(name);
      if (!v || v->empty()) continue;
      std::string tag = v->substr(0, v->find_first_of(".@"));  // pt_BR.UTF-8 -> pt_BR
      // Ends the search rather than trying the next variable: LC_ALL=C.UTF-8 gives "" even when
      // LANG is de_DE.
      if (tag == "C" || tag == "POSIX") return "";
      for (auto& c : tag)
        if (c == '_') c = '-';
      return tag;
    }
    return "";
  }

  bool lower_priority() override { return lower_process_priority(); }
};

}  // namespace

std::unique_ptr<System> make_system() { return std::make_unique<LinuxSystem>(); }

}  // namespace tvl::platform
