#include "platform/link_opener.hpp"

#include "platform/factories.hpp"
#include "platform/spawn.hpp"

namespace tvl::platform {

namespace {

// Starts xdg-open on an address. It reads a leading "-" as an option; an address never starts
// with one.
std::expected<Child, std::string> start_xdg_open(std::string_view address) {
  if (address.empty() || address.front() == '-') return std::unexpected("not an address");
  return spawn({"xdg-open", std::string(address)});
}

// What xdg-open's exit says (its manual's codes).
std::string xdg_open_failure(const ChildExit& end) {
  if (end.signal != 0) return "xdg-open: stopped by signal " + std::to_string(end.signal);
  switch (end.code) {
    case 1: return "xdg-open: the address was refused";
    case 2: return "xdg-open: the file does not exist";
    case 3: return "xdg-open: no browser found";
    case 4: return "xdg-open: the browser did not start";
  }
  return "xdg-open: ended with code " + std::to_string(end.code);
}

class XdgLinkOpener final : public LinkOpener {
 public:
  std::expected<void, std::string> open(std::string_view address) override {
    // xdg-open may stay while a browser it started runs in the foreground: not waited for.
    auto child = start_xdg_open(address);
    if (!child) return std::unexpected(child.error());
    child->detach();
    return {};
  }

  // xdg-open that finds no browser ends at once with its failure; one still running after the
  // limit has a browser in the foreground, and is left to run.
  runtime::Task<std::expected<void, std::string>> open_and_check(std::string address, runtime::Duration limit) override {
    auto child = start_xdg_open(address);
    if (!child) co_return std::unexpected(child.error());
    Child* started = &*child;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    auto verdict = runtime::blocking([started, wait] { return started->wait_for(wait); });
    auto end = co_await std::move(verdict);
    if (!end) {
      child->detach();
      co_return std::expected<void, std::string>{};
    }
    if (end->code == 0 && end->signal == 0) co_return std::expected<void, std::string>{};
    co_return std::unexpected(xdg_open_failure(*end));
  }

  std::expected<void, std::string> open_file(const std::filesystem::path& file) override {
    // An absolute path starts with "/", so xdg-open never reads it as an option.
    if (!file.is_absolute()) return std::unexpected("not an absolute path");
    auto child = spawn({"xdg-open", file.string()});
    if (!child) return std::unexpected(child.error());
    child->detach();
    return {};
  }

  // xdg-open has no way to select a file: the folder that holds it opens.
  std::expected<void, std::string> reveal(const std::filesystem::path& file) override {
    if (!file.is_absolute()) return std::unexpected("not an absolute path");
    return open_file(file.parent_path());
  }
};

}  // namespace

std::unique_ptr<LinkOpener> make_link_opener() { return std::make_unique<XdgLinkOpener>(); }

}  // namespace tvl::platform
