// The updater inside the real program: a ready automatic update is handed over to the applier
// copy, which runs the package and starts the program again.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "support/fake_update_host.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tvl::updater {
namespace {

using namespace std::chrono_literals;

// The ids of the program's processes whose environment names `marker` (this test's folder).
std::vector<pid_t> program_processes_of(const std::string& marker) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream env(entry.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    if (text.find(marker) != std::string::npos) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

TEST(Program, AReadyAutomaticUpdateIsHandedOverAndTheProgramComesBack) {
  test::TempDir dir;
  auto marker = dir.path().string();
  test::FakeUpdateHost host;
  host.publish({.package = "#!/bin/sh\necho \"$@\" > '" + (dir / "installer-args").string() + "'\nexit 0\n"});
  auto ca = dir.write("ca.pem", host.ca.root_pem);
  std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (dir / "data").string()},
                                            {"XDG_CONFIG_HOME", (dir / "config").string()},
                                            {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                            {"HOME", (dir / "home").string()},
                                            {"TVL_VIEWER", "none"},
                                            {"TVL_SITE_CA_FILE", ca.string()},
                                            {"TVL_UPDATE_ENDPOINTS", host.manifest_url()},
                                            {"TVL_UPDATE_PUBKEY", host.key.public_key_setting()}};
  auto data = dir / "data" / "ai.quellfor.desktop";
  auto log_text = [&] { return test::TempDir::read(data / "logs" / "tovrel-app.log"); };

  test::Child app(TVL_APP_BINARY, {"--hidden"}, env);
  // The first check runs 20 s after the start; the hand-over ends the program within 5 s.
  auto code = app.wait(90s);
  EXPECT_EQ(code, 0) << log_text();
  auto log = log_text();
  EXPECT_NE(log.find("installing update"), std::string::npos) << log;
  EXPECT_NE(log.find("asked=false"), std::string::npos) << log;
  EXPECT_NE(log.find("closing for the update"), std::string::npos) << log;

  // The applier ran the package with its two arguments and started the program again.
  // The package's shell makes the file before it writes the line: wait for the whole line.
  EXPECT_TRUE(test::eventually([&] {
    const auto args = test::TempDir::read(dir / "installer-args");
    return !args.empty() && args.back() == '\n';
  }, 30s));
  EXPECT_EQ(test::TempDir::read(dir / "installer-args"), "/S /UPDATE\n");
  EXPECT_TRUE(test::eventually([&] {
    return std::filesystem::exists(data / "updates" / "last-install.json") ||
           log_text().find("update install result") != std::string::npos;
  }, 40s));
  EXPECT_EQ(test::TempDir::read(data / "updates" / "apply-update.exe").size(),
            std::filesystem::file_size(TVL_APP_BINARY));

  // Whatever of the program still runs with this test's folders ends here (one that starts
  // another on its way out is killed in a later round).
  (void)test::eventually([&] {
    auto left = program_processes_of(marker);
    for (auto pid : left) ::kill(pid, SIGKILL);
    return left.empty();
  });
}

}  // namespace
}  // namespace tvl::updater
