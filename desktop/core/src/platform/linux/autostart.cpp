/*
 * Turns start-at-login on and off by writing or removing one desktop entry in the autostart
 * folder. The entry's path is worked out once, at construction, and the three operations share it,
 * so a later change of the environment has no effect. Without a path, enabling fails, disabling
 * succeeds and the state reads as off. The file itself is the only record of the setting.
 */
#include <cstdlib>
#include <optional>
#include <system_error>

#include "files/atomic.hpp"
#include "files/private_folder.hpp"
#include "platform/autostart.hpp"
#include "platform/factories.hpp"

namespace tvl::platform {

namespace {

// Quotes one argument of a desktop entry's Exec line.
std::string exec_quote(const std::string& arg) {
  // /opt/a$b comes out as "/opt/a\$b", with the quotes; a space needs no backslash inside them.
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Without a configuration folder of the member's own there is no place for the entry: a
// shared folder such as /tmp would let other users replace it.
constexpr const char* kNoConfigFolder = "neither XDG_CONFIG_HOME nor HOME is set: no start-at-login entry";

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path program, std::filesystem::path config_dir)
      : program_(std::move(program)), file_(entry_path(std::move(config_dir))) {}

  std::expected<void, std::string> enable() override {
    if (!file_) return std::unexpected(std::string(kNoConfigFolder));
    // The autostart folder may not exist yet on a new account, and the save needs it.
    if (auto ec = files::make_private_folders(file_->parent_path()))
      return std::unexpected("cannot create " + file_->parent_path().string() + ": " + ec.message());
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tovrel\n"
        "Exec=" + exec_quote(program_.string()) + " --minimized\n"
        "X-GNOME-Autostart-enabled=true\n"
        "Terminal=false\n";
    return files::save(*file_, [&] { return text; });
  }

  std::expected<void, std::string> disable() override {
    // No path means no entry was ever written from here, so there is nothing to undo.
    if (!file_) return {};
    std::error_code ec;
    // Removing a file that is not there sets no error, so disabling twice succeeds.
    std::filesystem::remove(*file_, ec);
    if (ec) return std::unexpected("cannot remove " + file_->string() + ": " + ec.message());
    return {};
  }

  bool is_enabled() const override {
    std::error_code ec;
    // Only existence counts: the entry's content is not read, and a failed lookup reads as off.
    return file_ && std::filesystem::exists(*file_, ec);
  }

 private:
  // A folder passed in wins over the environment. Relative values are skipped; HOME=/home/u alone
  // gives /home/u/.config/autostart/ai.quellfor.desktop.desktop.
  static std::optional<std::filesystem::path> entry_path(std::filesystem::path config_dir) {
    if (config_dir.empty()) {
      const char* xdg = std::getenv("XDG_CONFIG_HOME");
      const char* home = std::getenv("HOME");
      if (xdg && *xdg == '/')
        config_dir = xdg;
      else if (home && *home == '/')
        config_dir = std::filesystem::path(home) / ".config";
      else
        return std::nullopt;
    }
    return config_dir / "autostart" / "ai.quellfor.desktop.desktop";
  }

  std::filesystem::path program_;
  std::optional<std::filesystem::path> file_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(std::filesystem::path program, std::filesystem::path config_dir) {
  return std::make_unique<XdgAutostart>(std::move(program), std::move(config_dir));
}

std::filesystem::path own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The bare name leaves finding the program to the search path of whoever starts it.
  return ec ? std::filesystem::path("tovrel_app") : p;
}

}  // namespace tvl::platform
