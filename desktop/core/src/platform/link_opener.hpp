#pragma once
// Opens an address in the member's default browser, a file in its default program, or the
// folder of a file in the file manager.
// (A Windows build would use ShellExecuteW with the "open" verb, and SHOpenFolderAndSelectItems.)
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace tvl::platform {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Hands the address to the desktop and returns without waiting for the browser. The error is
  // the failure's text (for example no opener program).
  virtual std::expected<void, std::string> open(std::string_view address) = 0;
  // Hands the address over like `open`, and waits at most `limit` for the desktop's own answer: an
  // opener that gives up within it (no browser to start) answers its failure; one still busy
  // after it counts as opened. The wait runs off the caller's thread. By default `open`'s answer.
  virtual runtime::Task<std::expected<void, std::string>> open_and_check(std::string address, runtime::Duration limit);
  // Opens a file (an absolute path) with the default program for its type; not waited for.
  virtual std::expected<void, std::string> open_file(const std::filesystem::path& file) {
    (void)file;
    return std::unexpected(std::string(kFilesNotOpened));
  }
  // Shows the folder that holds a file (an absolute path) in the file manager.
  virtual std::expected<void, std::string> reveal(const std::filesystem::path& file) {
    (void)file;
    return std::unexpected(std::string(kFilesNotOpened));
  }
  static constexpr const char* kFilesNotOpened = "this opener does not open files";
};

}  // namespace tvl::platform
