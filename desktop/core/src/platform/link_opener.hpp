#pragma once
// Opens an address in the member's default browser (or a file in its default program).
// (A Windows build would use ShellExecuteW with the "open" verb.)
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tvl::platform {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Hands the address to the desktop and returns without waiting for the browser. The error is
  // the failure's text (for example no opener program).
  virtual std::expected<void, std::string> open(std::string_view address) = 0;
};

// Linux: `xdg-open <address>`, started with an argument vector (never a shell) and not waited for.
std::unique_ptr<LinkOpener> make_link_opener();

}  // namespace tvl::platform
