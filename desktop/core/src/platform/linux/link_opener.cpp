#include "platform/link_opener.hpp"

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
};

}  // namespace

std::unique_ptr<LinkOpener> make_link_opener() { return std::make_unique<XdgLinkOpener>(); }

}  // namespace tvl::platform
