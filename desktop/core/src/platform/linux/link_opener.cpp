#include "platform/link_opener.hpp"

#include "platform/factories.hpp"
#include "platform/spawn.hpp"

namespace tvl::platform {

namespace {

class XdgLinkOpener final : public LinkOpener {
 public:
  std::expected<void, std::string> open(std::string_view address) override {
    // xdg-open reads a leading "-" as an option; an address never starts with one.
    if (address.empty() || address.front() == '-') return std::unexpected("not an address");
    // xdg-open may stay while a browser it started runs in the foreground: not waited for.
    auto child = spawn({"xdg-open", std::string(address)});
    if (!child) return std::unexpected(child.error());
    child->detach();
    return {};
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
