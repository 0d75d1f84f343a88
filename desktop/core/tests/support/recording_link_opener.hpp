#pragma once
// Link opener that records the addresses and files instead of starting a browser or a player.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/link_opener.hpp"

namespace tvl::test {

class RecordingLinkOpener final : public platform::LinkOpener {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> fail_with;               // the next opens fail with this text
  std::function<void(const std::string&)> on_open;   // plays the browser, for example

  std::expected<void, std::string> open(std::string_view address) override {
    opened.emplace_back(address);
    if (on_open) on_open(opened.back());
    if (fail_with) return std::unexpected(*fail_with);
    return {};
  }

  std::vector<std::filesystem::path> opened_files;
  std::vector<std::filesystem::path> revealed;
  std::expected<void, std::string> open_file(const std::filesystem::path& file) override {
    opened_files.push_back(file);
    if (fail_with) return std::unexpected(*fail_with);
    return {};
  }
  std::expected<void, std::string> reveal(const std::filesystem::path& file) override {
    revealed.push_back(file);
    if (fail_with) return std::unexpected(*fail_with);
    return {};
  }
};

}  // namespace tvl::test
