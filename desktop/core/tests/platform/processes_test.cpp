#include "platform/processes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "state/app.hpp"
#include "league/locate.hpp"
#include "platform/factories.hpp"
#include "platform/path_map.hpp"
#include "support/fake_processes.hpp"
#include "support/case_name.hpp"
#include "support/fake_system.hpp"
#include "support/other_user.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tvl::platform {
namespace {

TEST(LinuxProcesses, OwnProcessAndGoneOne) {
  auto processes = make_processes();
  auto self = processes->inspect(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self.has_value());
  ASSERT_TRUE(self->exe.has_value());
  EXPECT_TRUE(self->exe->ends_with("tvl_tests"));
  ASSERT_TRUE(self->command_line.has_value());
  EXPECT_NE(self->command_line->find("tvl_tests"), std::string::npos);
  EXPECT_EQ(processes->elevated(), ::geteuid() == 0);

  std::uint32_t ended;
  {
    test::Child child("/bin/true", {});
    ended = static_cast<std::uint32_t>(child.pid());
    ASSERT_EQ(child.wait(std::chrono::seconds(10)), 0);
  }
  EXPECT_EQ(processes->inspect(ended), std::unexpected(InspectFailure::Gone));
}

// A client started under the Windows name, with the two keys on its command line, is found by
// that name and gives its port and token.
TEST(LinuxProcesses, ClientFoundByArgvZero) {
  test::Child client("/bin/bash", {"-c", "exec -a LeagueClientUx.exe /bin/bash -c 'while :; do sleep 0.2; done' x "
                                         "--app-port=45678 --remoting-auth-token=tok-123"});
  auto processes = make_processes();
  test::FakeRegistry registry;
  test::FakeSystem system;
  test::TempDir drives;
  PathMap paths(drives.path());
  league::Locator locator(*processes, registry, paths, system);
  ASSERT_TRUE(test::eventually([&] { return locator.find_process("leagueclientux.exe") == std::uint32_t(client.pid()); }));
  EXPECT_EQ(locator.find_client(), (league::ClientEndpoint{45678, "tok-123"}));
  EXPECT_EQ(locator.client_search_lines().back(), "command line: port 45678, token present");
}

// A process seen before it runs its program (here a shell that waits, then runs the client under
// its Windows name) is found under the name it then takes.
TEST(LinuxProcesses, AProcessIsSeenUnderTheNameItTakesAfterStart) {
  test::TempDir dir;
  const auto go = (dir / "go").string();
  test::Child client("/bin/bash", {"-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done; "
                                         "exec -a LeagueClientUx.exe /bin/bash -c 'while :; do sleep 0.2; done'",
                                   go});
  const auto pid = static_cast<std::uint32_t>(client.pid());
  auto processes = make_processes();
  ASSERT_TRUE(test::eventually([&] {
    auto snapshot = processes->snapshot();
    return snapshot && std::any_of(snapshot->begin(), snapshot->end(), [&](const ProcessEntry& p) {
             return p.pid == pid && std::count(p.names.begin(), p.names.end(), "bash") == 1;
           });
  }));
  EXPECT_THAT(processes_named(*processes, "LeagueClientUx.exe", {}), testing::Not(testing::Contains(pid)));
  { std::ofstream(go).put('\n'); }
  EXPECT_TRUE(test::eventually([&] {
    auto named = processes_named(*processes, "LeagueClientUx.exe", {});
    return std::find(named.begin(), named.end(), pid) != named.end();
  }));
}

// Scans at the same time each start from what the table knows: a settled process is not read
// again by any of them (here it renamed itself after it was read, and keeps the name it was read
// under until the next refresh).
TEST(LinuxProcesses, ScansAtOnceLeaveASettledProcessUnread) {
  test::TempDir dir;
  const auto go = (dir / "go").string();
  test::Child child("/usr/bin/perl",
                    {"-e", "select(undef, undef, undef, 0.05) until -e $ARGV[0]; $0 = 'renamed'; sleep 1000", go});
  const auto proc = "/proc/" + std::to_string(child.pid());
  ASSERT_TRUE(test::eventually([&] {
    std::error_code ignored;
    return std::filesystem::read_symlink(proc + "/exe", ignored).filename() == "perl";
  }));
  auto processes = make_processes({.settle = std::chrono::seconds(0), .refresh = std::chrono::hours(1)});
  auto names_of = [&, pid = static_cast<std::uint32_t>(child.pid())] {
    if (auto snapshot = processes->snapshot())
      for (const auto& p : *snapshot)
        if (p.pid == pid) return p.names;
    return std::vector<std::string>{};
  };
  ASSERT_EQ(names_of(), std::vector<std::string>{"perl"});
  { std::ofstream(go).put('\n'); }
  ASSERT_TRUE(test::eventually([&] {
    std::string head(7, '\0');
    std::ifstream(proc + "/cmdline").read(head.data(), 7);
    return head == "renamed";
  }));

  std::atomic<int> renamed_seen = 0;
  std::vector<std::thread> scanners;
  for (int t = 0; t < 8; ++t)
    scanners.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (names_of() != std::vector<std::string>{"perl"}) ++renamed_seen;
    });
  for (auto& s : scanners) s.join();
  EXPECT_EQ(renamed_seen, 0);
  EXPECT_EQ(names_of(), std::vector<std::string>{"perl"});
}

// Another user's programs named like the League client (with a port and token on its command
// line), the game and this program: not one is seen, so none hides the member's client, pauses
// the sync or passes for the program. The member's own program of the game's name is. (Checked
// by process id: on a shared machine this user may run such programs of other tests.)
TEST(LinuxProcesses, AnotherUsersProcessesAreNotSeen) {
  TVL_SKIP_UNLESS_ROOT();
  auto client = test::other_users_process("LeagueClientUx.exe", {"--app-port=45679", "--remoting-auth-token=theirs"});
  auto game = test::other_users_process("League of Legends.exe");
  auto program = test::other_users_process("tovrel_app");
  const std::vector<std::uint32_t> theirs = {static_cast<std::uint32_t>(client->pid()),
                                             static_cast<std::uint32_t>(game->pid()),
                                             static_cast<std::uint32_t>(program->pid())};
  auto processes = make_processes();
  auto snapshot = processes->snapshot();
  ASSERT_TRUE(snapshot);
  for (const auto& p : *snapshot) EXPECT_EQ(std::count(theirs.begin(), theirs.end(), p.pid), 0) << p.pid;
  for (auto pid : theirs) EXPECT_EQ(processes->inspect(pid), std::unexpected(InspectFailure::Gone)) << pid;
  EXPECT_THAT(processes_named(*processes, "tovrel_app", {}), testing::Not(testing::Contains(theirs[2])));

  test::FakeRegistry registry;
  test::FakeSystem system;
  test::TempDir drives;
  PathMap paths(drives.path());
  league::Locator locator(*processes, registry, paths, system);
  EXPECT_NE(locator.find_process("LeagueClientUx.exe"), theirs[0]);
  EXPECT_NE(locator.find_client(), (league::ClientEndpoint{45679, "theirs"}));

  test::Child own("/bin/bash", {"-c", "exec -a 'League of Legends.exe' /bin/bash -c 'while :; do sleep 0.2; done'"});
  EXPECT_TRUE(test::eventually([&] { return state::game_process_in(processes->snapshot()); }));
}

// A folder laid out like the process table: the kernel's load line, this process's namespace
// link and one folder a process, each with its image link and arguments.
class ProcTable {
 public:
  explicit ProcTable(std::string_view pid_namespace = "pid:[4026531836]") {
    std::filesystem::create_directories(dir_ / "self/ns");
    std::filesystem::create_symlink(std::string(pid_namespace), dir_ / "self/ns/pid");
    mark(1, 1);
  }
  std::string root() const { return dir_.path().string(); }
  // The kernel's last id handed out and its task count.
  void mark(int last_id, int tasks) const {
    dir_.write("loadavg", "0.10 0.05 0.01 1/" + std::to_string(tasks) + " " + std::to_string(last_id) + "\n");
  }
  void add(std::uint32_t pid, const std::string& image) const {
    const auto folder = dir_ / std::to_string(pid);
    std::filesystem::create_directories(folder);
    rename(pid, image);
    dir_.write(std::to_string(pid) + "/cmdline", std::string_view(image.c_str(), image.size() + 1));
  }
  // The same process folder with another image link (its arguments still name the first).
  void rename(std::uint32_t pid, const std::string& image) const {
    const auto link = dir_ / (std::to_string(pid) + "/exe");
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/usr/bin/" + image, link);
  }
  void remove(std::uint32_t pid) const { std::filesystem::remove_all(dir_ / std::to_string(pid)); }

 private:
  test::TempDir dir_;
};

using Names = std::map<std::uint32_t, std::vector<std::string>>;

// Each process of a snapshot with its names, in id order.
Names named(const Processes& processes) {
  Names out;
  if (auto snapshot = processes.snapshot())
    for (const auto& p : *snapshot) out[p.pid] = p.names;
  return out;
}

// While the kernel's last id and task count stay as they were, no task started or ended, so a
// scan answers from the last walk without one (the fake folder added meanwhile is not listed);
// a new id or count makes it walk again and see what started and what ended.
TEST(LinuxProcesses, WhileNoTaskStartsOrEndsAScanMakesNoWalk) {
  ProcTable table;
  table.add(100, "alpha");
  table.mark(100, 1);
  auto processes = make_processes({}, table.root());
  EXPECT_EQ(named(*processes), (Names{{100, {"alpha"}}}));

  table.add(200, "beta");
  EXPECT_EQ(named(*processes), (Names{{100, {"alpha"}}}));
  table.mark(200, 2);
  EXPECT_EQ(named(*processes), (Names{{100, {"alpha"}}, {200, {"beta"}}}));

  table.remove(100);
  table.mark(200, 1);
  EXPECT_EQ(named(*processes), (Names{{200, {"beta"}}}));
}

// A process due for a full look is read through its folder while no walk is made; when its
// folder is gone (the mark missed an end), the scan walks after all.
TEST(LinuxProcesses, AProcessDueForALookIsReadWithoutAWalk) {
  ProcTable table;
  table.add(100, "alpha");
  auto processes = make_processes({.settle = std::chrono::seconds(0), .refresh = std::chrono::seconds(0)}, table.root());
  EXPECT_EQ(named(*processes), (Names{{100, {"alpha"}}}));

  table.rename(100, "gamma");
  EXPECT_EQ(named(*processes), (Names{{100, {"gamma", "alpha"}}}));

  table.remove(100);
  table.add(300, "delta");
  EXPECT_EQ(named(*processes), (Names{{300, {"delta"}}}));
}

// Scans that find the processes as they were hand out the one table they share; a look that finds
// a process changed hands out a new one.
TEST(LinuxProcesses, ScansThatFindNothingChangedShareOneTable) {
  ProcTable table;
  table.add(100, "alpha");
  table.mark(100, 1);
  auto processes = make_processes({.settle = std::chrono::seconds(0), .refresh = std::chrono::seconds(0)}, table.root());
  const auto first = processes->snapshot();
  ASSERT_TRUE(first);
  EXPECT_EQ(processes->snapshot(), first);

  table.rename(100, "gamma");
  const auto renamed = processes->snapshot();
  ASSERT_TRUE(renamed);
  EXPECT_NE(renamed, first);
  EXPECT_EQ(named(*processes), (Names{{100, {"gamma", "alpha"}}}));
  EXPECT_EQ((*first)[0].names, std::vector<std::string>{"alpha"});

  // A walk made for a task started elsewhere (the mark moved) finds this user's processes as they
  // were and hands out the same table; a new process of this user gives a new one.
  table.mark(150, 2);
  EXPECT_EQ(processes->snapshot(), renamed);
  table.add(200, "beta");
  table.mark(200, 3);
  const auto grown = processes->snapshot();
  EXPECT_NE(grown, renamed);
  EXPECT_EQ(named(*processes), (Names{{100, {"gamma", "alpha"}}, {200, {"beta"}}}));
}

// Where the mark cannot tell every start and end (another process-id namespace, where a task of
// a sibling one takes no id of ours; a load line that cannot be read), every scan walks.
struct UnmarkedCase {
  const char* name;
  const char* pid_namespace;
  const char* loadavg;  // the load line in place of a good one; "" for none, nullptr keeps it
};

class UnmarkedTables : public testing::TestWithParam<UnmarkedCase> {};

TEST_P(UnmarkedTables, EveryScanWalks) {
  const auto& c = GetParam();
  ProcTable table(c.pid_namespace);
  const auto loadavg = std::filesystem::path(table.root()) / "loadavg";
  if (c.loadavg) std::filesystem::remove(loadavg);
  if (c.loadavg && *c.loadavg) std::ofstream(loadavg) << c.loadavg;
  table.add(100, "alpha");
  auto processes = make_processes({}, table.root());
  EXPECT_EQ(named(*processes), (Names{{100, {"alpha"}}}));
  table.add(200, "beta");
  EXPECT_EQ(named(*processes), (Names{{100, {"alpha"}}, {200, {"beta"}}}));
}

INSTANTIATE_TEST_SUITE_P(LinuxProcesses, UnmarkedTables,
                         testing::Values(UnmarkedCase{"another namespace", "pid:[4026532999]", nullptr},
                                         UnmarkedCase{"no load line", "pid:[4026531836]", ""},
                                         UnmarkedCase{"no task count", "pid:[4026531836]", "0.10 0.05 0.01 1 200\n"},
                                         UnmarkedCase{"no last id", "pid:[4026531836]", "0.10 0.05 0.01 1/2\n"}),
                         test::NameOfCase{});

// Counts the scans that reach the process table; `fails` makes the next ones fail.
class CountingProcesses final : public Processes {
 public:
  CountingProcesses(int& scans, const bool& fails) : scans_(scans), fails_(fails) {}
  ProcessSnapshot snapshot() const override {
    ++scans_;
    if (fails_) return nullptr;
    return std::make_shared<const std::vector<ProcessEntry>>(std::vector<ProcessEntry>{{7, {"LeagueClientUx.exe"}}});
  }
  std::expected<ProcessInfo, InspectFailure> inspect(std::uint32_t) const override {
    return std::unexpected(InspectFailure::Gone);
  }
  bool elevated() const override { return false; }

 private:
  int& scans_;
  const bool& fails_;
};

TEST(SharedSnapshots, OneScanServesTheCallersWithinItsAge) {
  int scans = 0;
  bool fails = false;
  auto kept = share_snapshots(std::make_unique<CountingProcesses>(scans, fails), std::chrono::hours(1));
  EXPECT_EQ(kept->snapshot()->at(0).pid, 7u);
  EXPECT_EQ(processes_named(*kept, "leagueclientux.exe", {}), std::vector<std::uint32_t>{7});
  EXPECT_EQ(scans, 1);

  int fresh_scans = 0;
  auto fresh = share_snapshots(std::make_unique<CountingProcesses>(fresh_scans, fails), std::chrono::milliseconds(0));
  (void)fresh->snapshot();
  (void)fresh->snapshot();
  EXPECT_EQ(fresh_scans, 2);
}

TEST(SharedSnapshots, AFailedScanIsNotKept) {
  int scans = 0;
  bool fails = true;
  auto kept = share_snapshots(std::make_unique<CountingProcesses>(scans, fails), std::chrono::hours(1));
  EXPECT_FALSE(kept->snapshot());
  fails = false;
  EXPECT_TRUE(kept->snapshot());
  EXPECT_TRUE(kept->snapshot());
  EXPECT_EQ(scans, 2);
}

TEST(PathMap, DrivePathsUnderTheRoot) {
  PathMap map("/root/dos");
  struct Case {
    std::string text;
    std::string native;
  };
  const Case cases[] = {
      {"C:\\Riot Games\\League of Legends\\lockfile", "/root/dos/c:/Riot Games/League of Legends/lockfile"},
      {"d:/Games/LoL/", "/root/dos/d:/Games/LoL"},
      {"E:", "/root/dos/e:"},
      {"/opt/league/lockfile", "/opt/league/lockfile"},
      {"CD:\\x", "CD:\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(map.native(c.text).string(), c.native) << c.text;
  EXPECT_EQ(join_path("C:\\Riot Games\\League of Legends", "lockfile"), "C:\\Riot Games\\League of Legends\\lockfile");
  EXPECT_EQ(join_path("D:\\LoL\\", "lockfile"), "D:\\LoL\\lockfile");
  EXPECT_EQ(join_path("/opt/lol", "lockfile"), "/opt/lol/lockfile");
  EXPECT_EQ(parent_path("C:\\a\\b.exe"), "C:\\a");
  EXPECT_EQ(parent_path("b.exe"), "");
}

}  // namespace
}  // namespace tvl::platform
