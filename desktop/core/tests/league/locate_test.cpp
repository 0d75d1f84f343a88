/*
 * Checks how a running League client is found and how the search explains itself. Machine sets up
 * processes, registry, environment and drives, and its Locator looks first at the client process
 * and its command line, then at the lockfiles of the candidate folders. A search yields a port and
 * token or the reason for failure, and leaves behind its lines and the folder to remember, so
 * find_client has to run before those are read. Further tests cover the parsers, the order of
 * folders, the log, and lockfiles that must not be read.
 */
#include "league/locate.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <set>
#include <thread>

#include "log/log.hpp"
#include "support/fake_processes.hpp"
#include "support/fake_system.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace tvl::league {
namespace {

namespace fs = std::filesystem;
using platform::InspectFailure;
using platform::ProcessInfo;

const std::string kInstall = "C:\\Riot Games\\League of Legends";
// Also the path env_lockfile_path gives when no folder is set, so a file placed here is found
// without further setup.
const std::string kLockfile = kInstall + "\\lockfile";
const std::string kUxPath = kInstall + "\\LeagueClientUx.exe";

// A machine for the search: a process table, a registry, an environment and drives under a temp
// folder; files whose paths are listed in `denied` refuse to be read.
struct Machine {
  test::TempDir dir;
  test::FakeProcesses processes;
  test::FakeRegistry registry;
  test::FakeSystem system;
  // Maps Windows paths into the temp folder, so dir has to be declared before it.
  platform::PathMap paths{dir.path()};
  std::set<fs::path> denied;
  std::vector<fs::path> reads;
  // The locator refers to the members above it and the reader captures this, so it comes last and
  // a Machine must stay where it was built. Each path is noted before the outcome is decided, so
  // refused files appear in reads too. Everything not denied goes through the real read_file with
  // its checks of type, size and owner.
  Locator locator{processes, registry, paths, system, [this](const fs::path& p) -> std::expected<std::string, ReadFailure> {
                    reads.push_back(p);
                    if (denied.contains(p)) return std::unexpected(ReadFailure::Denied);
                    return read_file(p);
                  }};

  Machine() { system.environment["ProgramData"] = "C:\\ProgramData"; }
  // Takes Windows paths as well as native ones, which the tests with a folder of their own rely
  // on. Creating the parents also makes the drive exist for the search.
  void file(const std::string& path, std::string_view text) {
    auto native = paths.native(path);
    fs::create_directories(native.parent_path());
    std::FILE* f = std::fopen(native.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  void deny(const std::string& path) {
    // The file has to exist first, otherwise the folder might be passed over and the refusal never
    // be met.
    file(path, "x");
    denied.insert(paths.native(path));
  }
};

// The parts are name, process id, port, password and protocol. All five must be there, though the
// last two may be empty and further parts are ignored. Blanks around the text are trimmed,
// including Unicode ones. One leading '+' is allowed in a number, but the port must fit 16 bits
// and the process id 32, so 65536 and 4294967296 both fail.
TEST(Lockfile, Parse) {
  struct Case {
    std::string text;
    std::optional<LockfileInfo> want;
  };
  const Case cases[] = {
      {"  LeagueClient:1234:55555:pw-1:https\r\n", LockfileInfo{1234, 55555, "pw-1", "https"}},
      {"LeagueClient:1234:+8080:pw:https", LockfileInfo{1234, 8080, "pw", "https"}},
      {"LeagueClient:1:2::https", LockfileInfo{1, 2, "", "https"}},
      {"LeagueClient:1:2:pw:", LockfileInfo{1, 2, "pw", ""}},
      {"LeagueClient:1:2:pw:https:more:stuff", LockfileInfo{1, 2, "pw", "https"}},
      {"\xE2\x80\x83LeagueClient:1:2:pw:https\xC2\xA0", LockfileInfo{1, 2, "pw", "https"}},
      {"LeagueClient:1234:55555:pw", std::nullopt},
      {"LeagueClient:1234:65536:pw:https", std::nullopt},
      {"LeagueClient:12a4:5555:pw:https", std::nullopt},
      {"LeagueClient:1234:+:pw:https", std::nullopt},
      {"LeagueClient:1234:-1:pw:https", std::nullopt},
      {"LeagueClient:1234:++1:pw:https", std::nullopt},
      {"LeagueClient:4294967296:1:pw:https", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lockfile(c.text), c.want) << c.text;
}

// Port and token may come in either order, with or without quotes, but both are needed. The first
// occurrence of an argument counts: an empty --app-port= is not rescued by a good one after it.
TEST(CommandLine, PortAndToken) {
  struct Case {
    std::string line;
    std::optional<ClientEndpoint> want;
  };
  const Case cases[] = {
      {R"("C:\x\LeagueClientUx.exe" "--app-port=51234" "--remoting-auth-token=abc_D-1")", ClientEndpoint{51234, "abc_D-1"}},
      {"LeagueClientUx.exe --remoting-auth-token=t --app-port=+80", ClientEndpoint{80, "t"}},
      {"LeagueClientUx.exe --app-port=51234", std::nullopt},
      {"LeagueClientUx.exe --app-port=70000 --remoting-auth-token=t", std::nullopt},
      {"LeagueClientUx.exe --app-port= --app-port=1 --remoting-auth-token=t", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cmdline_port_token(c.line), c.want) << c.line;
  EXPECT_EQ(cmdline_arg("a --k=\"v\" --k=w", "--k="), std::nullopt);  // the quote cuts the part
  EXPECT_EQ(cmdline_arg("a --k=v --k=w", "--k="), "v");
}

TEST(Metadata, InstallPathAndInstallsFile) {
  EXPECT_EQ(yaml_install_path("a: 1\r\n  product_install_full_path: \"D:/Games/LoL\"\r\n"), "D:/Games/LoL");
  // An empty value is skipped and the next line with the same key is tried. Single and double
  // quotes are both removed.
  EXPECT_EQ(yaml_install_path("product_install_full_path: ''\nproduct_install_full_path: 'E:\\L'\n"), "E:\\L");
  EXPECT_EQ(yaml_install_path("product_install_root: C:/x\n"), std::nullopt);
  // Only folders with "league" in their path are kept, in any case. They come back in the order of
  // their paths, not as written.
  EXPECT_EQ(riot_installs_folders(R"({"associated_client":{"D:/Z/League":1,"C:/Riot/VALORANT":2,"C:/LEAGUE b":3}})"),
            (std::vector<std::string>{"C:/LEAGUE b", "D:/Z/League"}));
  EXPECT_TRUE(riot_installs_folders(R"({"associated_client":[]})").empty());
  EXPECT_TRUE(riot_installs_folders("not json").empty());
}

TEST(Folders, OrderAndDuplicates) {
  Machine m;
  m.file("C:\\ProgramData\\Riot Games\\Metadata\\league_of_legends.live\\league_of_legends.live.product_settings.yaml",
         "product_install_full_path: \"E:/Meta/League\"\n");
  // Same folder and same key, but not the product settings file, so it must not contribute a path.
  m.file("C:\\ProgramData\\Riot Games\\Metadata\\league_of_legends.live\\other.yaml",
         "product_install_full_path: \"E:/Ignored\"\n");
  m.file("C:\\ProgramData\\Riot Games\\RiotClientInstalls.json", R"({"associated_client":{"F:/Json/League/":1}})");
  m.registry.values[{platform::Hive::CurrentUser,
                     "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Riot Game league_of_legends.live",
                     "InstallLocation"}] = "  G:\\Reg\\League  ";
  // The remembered folder comes first, then metadata, installs file, registry and the usual places
  // on each drive. Paths are compared without regard to case, slash direction or a final slash,
  // and the first spelling stays. So "e:\meta\league\" adds nothing beside "E:/Meta/League", and
  // the default on C: is missing because the remembered folder already names it.
  auto folders = m.locator.league_folders("C:\\ProgramData", "e:\\meta\\league\\", "c:/riot games/league of legends/");
  std::vector<std::string> want{"c:/riot games/league of legends/", "E:/Meta/League", "F:/Json/League/", "G:\\Reg\\League",
                                "C:\\Jogos\\Riot Games\\League of Legends", "C:\\Games\\Riot Games\\League of Legends"};
  // Four drives with three places each follow the six folders above, eighteen in all.
  for (char d : std::string("DEFG"))
    for (std::string tail : {"\\Riot Games\\League of Legends", "\\Jogos\\Riot Games\\League of Legends",
                             "\\Games\\Riot Games\\League of Legends"})
      want.push_back(std::string(1, d) + ":" + tail);
  EXPECT_EQ(folders, want);
}

struct SearchCase {
  std::string name;
  std::function<void(Machine&)> setup;
  // The complete list in order, so an extra or missing line fails the case as well.
  std::vector<std::string> lines;
  std::expected<ClientEndpoint, SearchFailure> result;
  // A search that learns of no folder leaves the default in place.
  std::string remembered = std::string(kDefaultFolder);
};
using test::PrintTo;

class Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Search, LinesAndResult) {
  const auto& c = GetParam();
  Machine m;
  c.setup(m);
  // Runs first, because the lines and the folder compared below are results of this search.
  EXPECT_EQ(m.locator.find_client(), c.result);
  EXPECT_EQ(m.locator.client_search_lines(), c.lines);
  EXPECT_EQ(m.locator.league_folder(), c.remembered);
}

// The expected line for this process says only "token present": the search lines must not carry
// the token itself.
const ProcessInfo kRunning{kUxPath, "\"" + kUxPath + "\" \"--remoting-auth-token=s3cret\" \"--app-port=51234\""};
// A client that has just started and has no endpoint on its command line yet.
const ProcessInfo kNoPort{kUxPath, "\"" + kUxPath + "\" --locale=pt_BR"};

// An endpoint from the command line or a lockfile wins over every failure. Without one, a client
// process that refuses inspection means Elevated, one that shows no port means Starting, and the
// Riot Client alone means RiotClientOnly. The cases differ mostly in which of these signs are
// present together.
INSTANTIATE_TEST_SUITE_P(
    Table, Search,
    testing::Values(
        SearchCase{"running",
                   [](Machine& m) { m.processes.add(4, "RiotClientUx.exe").add(10, "LeagueClientUx.exe", kRunning); },
                   {"process LeagueClientUx.exe pid 10: exe " + kUxPath, "command line: port 51234, token present"},
                   ClientEndpoint{51234, "s3cret"}, kInstall},
        SearchCase{"elevated",
                   [](Machine& m) { m.processes.add(10, "leagueclientux.exe", InspectFailure::AccessDenied); },
                   {"process LeagueClientUx.exe pid 10: access denied (app elevated: false)"},
                   std::unexpected(SearchFailure::Elevated)},
        SearchCase{"elevated, and so is this program",
                   [](Machine& m) {
                     // When this program is elevated too, a refusal can no longer be explained by
                     // the client's higher rights, so the result is Starting.
                     m.processes.elevated_now = true;
                     m.processes.add(10, "LeagueClientUx.exe", InspectFailure::AccessDenied);
                   },
                   {"process LeagueClientUx.exe pid 10: access denied (app elevated: true)"},
                   std::unexpected(SearchFailure::Starting)},
        SearchCase{"elevated, lockfile readable",
                   [](Machine& m) {
                     m.processes.add(10, "LeagueClientUx.exe", InspectFailure::AccessDenied);
                     // The lockfile gives what the process withholds, so the refusal above does
                     // not decide the result.
                     m.file(kLockfile, "LeagueClient:10:6000:pw:https\n");
                   },
                   {"process LeagueClientUx.exe pid 10: access denied (app elevated: false)",
                    "lockfile " + kLockfile + ": port 6000"},
                   ClientEndpoint{6000, "pw"}, kInstall},
        SearchCase{"starting",
                   [](Machine& m) { m.processes.add(10, "LeagueClientUx.exe", kNoPort); },
                   {"process LeagueClientUx.exe pid 10: exe " + kUxPath, "command line: no port/token"},
                   std::unexpected(SearchFailure::Starting)},
        SearchCase{"starting, path unknown",
                   [](Machine& m) { m.processes.add(10, "LeagueClientUx.exe", ProcessInfo{}); },
                   {"process LeagueClientUx.exe pid 10: exe ?", "command line: no port/token"},
                   std::unexpected(SearchFailure::Starting)},
        SearchCase{"gone",
                   [](Machine& m) { m.processes.add(10, "LeagueClientUx.exe", InspectFailure::Gone); },
                   {"process pid 10: gone"}, std::unexpected(SearchFailure::Starting)},
        SearchCase{"only the Riot client",
                   [](Machine& m) { m.processes.add(3, "RiotClientUx.exe"); },
                   {"process LeagueClientUx.exe not running", "riot client: running"},
                   std::unexpected(SearchFailure::RiotClientOnly)},
        SearchCase{"launcher only",
                   [](Machine& m) {
                     // The launcher has no usable command line, but its path names the install
                     // folder, here D:\L.
                     m.processes.add(7, "LeagueClient.exe", ProcessInfo{"D:\\L\\LeagueClient.exe", std::nullopt});
                     // An empty file is enough to make the folder exist, so the search can report
                     // it as an install without a lockfile. The folder is remembered even though
                     // no client was found.
                     m.file("D:\\L\\LeagueClient.exe", "");
                   },
                   {"process LeagueClientUx.exe not running", "process LeagueClient.exe pid 7: exe D:\\L\\LeagueClient.exe",
                    "riot client: not running", "install D:\\L: no lockfile (client closed)"},
                   std::unexpected(SearchFailure::Starting), "D:\\L"},
        SearchCase{"launcher refusing",
                   [](Machine& m) { m.processes.add(7, "LeagueClient.exe", InspectFailure::AccessDenied); },
                   {"process LeagueClientUx.exe not running", "process LeagueClient.exe pid 7: access denied",
                    "riot client: not running"},
                   std::unexpected(SearchFailure::Starting)},
        SearchCase{"nothing", [](Machine&) {}, {"process LeagueClientUx.exe not running", "riot client: not running"},
                   std::unexpected(SearchFailure::NotRunning)},
        SearchCase{"snapshot fails", [](Machine& m) { m.processes.snapshot_fails = true; },
                   {"process LeagueClientUx.exe not running", "riot client: not running"},
                   std::unexpected(SearchFailure::NotRunning)},
        SearchCase{"lockfile present",
                   [](Machine& m) { m.file(kLockfile, "LeagueClient:1:7777:tok:https"); },
                   {"process LeagueClientUx.exe not running", "riot client: not running",
                    "lockfile " + kLockfile + ": port 7777"},
                   ClientEndpoint{7777, "tok"}, kInstall},
        SearchCase{"lockfile unreadable",
                   [](Machine& m) { m.file(kLockfile, "LeagueClient:1:7777"); },
                   {"process LeagueClientUx.exe not running", "riot client: not running",
                    "lockfile " + kLockfile + ": unreadable format"},
                   std::unexpected(SearchFailure::NotRunning)},
        SearchCase{"lockfile denied",
                   [](Machine& m) {
                     // A running Riot Client alone would give RiotClientOnly; the refused lockfile
                     // is the stronger sign and turns the result into Elevated.
                     m.processes.add(3, "RiotClientServices.exe");
                     m.deny(kLockfile);
                   },
                   {"process LeagueClientUx.exe not running", "riot client: running",
                    "lockfile " + kLockfile + ": permission denied"},
                   std::unexpected(SearchFailure::Elevated)},
        SearchCase{"lockfile denied, a later one readable",
                   [](Machine& m) {
                     m.processes.elevated_now = true;
                     m.deny(kLockfile);
                     // A refusal does not stop the search. It goes on to the later folders, and
                     // this endpoint replaces the failure noted so far.
                     m.file("D:\\Games\\Riot Games\\League of Legends\\lockfile", "LeagueClient:1:8888:tok:https");
                   },
                   {"process LeagueClientUx.exe not running", "riot client: not running",
                    "lockfile " + kLockfile + ": permission denied",
                    "lockfile D:\\Games\\Riot Games\\League of Legends\\lockfile: port 8888"},
                   ClientEndpoint{8888, "tok"}, "D:\\Games\\Riot Games\\League of Legends"}),
    test::NameOfCase());

TEST(SearchNative, FolderFromTheEnvironmentFirst) {
  Machine m;
  const auto folder = (m.dir.path() / "league").string();
  m.system.environment["VARDEN_LOL_DIR"] = folder;
  m.file(folder + "/lockfile", "LeagueClient:1:9000:tok:https");
  // Both folders hold a good lockfile, and the ports tell which one was taken: 9000 is the
  // environment's, 9001 the default's.
  m.file(kLockfile, "LeagueClient:1:9001:other:https");
  EXPECT_EQ(m.locator.find_client(), (ClientEndpoint{9000, "tok"}));
  EXPECT_EQ(m.locator.client_search_lines().back(), "lockfile " + folder + "/lockfile: port 9000");
  EXPECT_EQ(m.locator.league_folder(), folder);
}

TEST(SearchNative, NoFolderOfAMissingDriveIsRead) {
  Machine m;
  // Writing the file creates drive G:, the only one with a league folder, so the search has to
  // pass C: to F: to get there.
  m.file("G:\\Games\\Riot Games\\League of Legends\\lockfile", "LeagueClient:1:9002:tok:https");
  EXPECT_EQ(m.locator.find_client(), (ClientEndpoint{9002, "tok"}));
  // C: holds only the program data folder; D:, E: and F: are not there at all.
  for (const auto& p : m.reads) {
    const auto text = p.string();
    // Mapped drives are lower-case folders under the temp folder, hence "/c:/" and not "C:\".
    EXPECT_EQ(text.find("/c:/Riot Games"), std::string::npos) << text;
    for (const auto* drive : {"/d:/", "/e:/", "/f:/"}) EXPECT_EQ(text.find(drive), std::string::npos) << text;
  }
}

TEST(SearchLog, SummaryOnceAndNotedLines) {
  Machine m;
  log::Capture capture;
  m.locator.find_client();
  m.locator.find_client();
  // Counts only the Info events with an attempts field, which are the summaries of a whole search.
  auto summaries = [&] {
    int n = 0;
    for (const auto& e : capture.named("client search"))
      if (e.level == log::Level::Info && e.field("attempts")) ++n;
    return n;
  };
  // The second search produced the same lines as the first, so it is not logged again.
  EXPECT_EQ(summaries(), 1);
  m.locator.note_client_line("LCU /lol-gameflow/v1/gameflow-phase answered HTTP 500");
  m.locator.note_client_line("LCU /lol-gameflow/v1/gameflow-phase answered HTTP 500");
  // Two lines from the search and one noted line; noting the same text twice adds it once.
  EXPECT_EQ(m.locator.client_search_lines().size(), 3u);
  m.locator.find_client();  // differs from the kept lines again
  // A search replaces the kept lines, the noted one included. As its two lines differ from the
  // three kept before, it is logged, which makes the second summary.
  EXPECT_EQ(m.locator.client_search_lines().size(), 2u);
  EXPECT_EQ(summaries(), 2);
  for (const auto& e : capture.events()) EXPECT_EQ(e.target, "tvl_desktop::locate");
}

// What another user may leave as the lockfile in a folder they can write (a shared Wine drive,
// the install folder setting). Each is refused without blocking, reading or following it, with
// its own search line, and the search goes on to the next folder.
struct HostileCase {
  const char* name;
  std::function<void(const fs::path& at, const test::TempDir& dir)> make;
  std::string line;  // after "lockfile <path>: "
  // Giving a file to another user takes root, so such a case is skipped for ordinary users.
  bool needs_root = false;
};

class HostileLockfile : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileLockfile, IsRefusedAtOnceWithOneClearLine) {
  if (GetParam().needs_root) TVL_SKIP_UNLESS_ROOT();
  Machine m;
  log::Capture capture;
  const auto folder = (m.dir.path() / "league").string();
  m.system.environment["VARDEN_LOL_DIR"] = folder;
  // Only the folder is made here; the case itself puts something in the lockfile's place.
  fs::create_directories(folder);
  const auto lockfile = fs::path(folder) / "lockfile";
  GetParam().make(lockfile, m.dir);
  m.file(kLockfile, "LeagueClient:1:9001:tok:https");  // the next folder's
  // On a thread, so a search that blocks fails the test instead of hanging it.
  auto done = std::make_shared<std::promise<std::expected<ClientEndpoint, SearchFailure>>>();
  auto found = done->get_future();
  // Detached, because joining a search that blocks would hang the test after all.
  std::thread([&m, done] {
    auto first = m.locator.find_client();
    m.locator.find_client();  // the same lines again: not logged again
    // Set after the last use of m, so the test does not look at the machine while the thread is
    // still searching.
    done->set_value(first);
  }).detach();
  ASSERT_EQ(found.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the search blocked";
  // 9001 is the next folder's port. The prepared files carry 9002, so reading one by mistake would
  // show here.
  EXPECT_EQ(found.get(), (ClientEndpoint{9001, "tok"}));
  const std::string line = "lockfile " + lockfile.string() + ": " + GetParam().line;
  auto lines = m.locator.client_search_lines();
  // Looks for the line anywhere in the list, as the process lines before it are not the subject
  // here.
  EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << testing::PrintToString(lines);
  int logged = 0;
  for (const auto& e : capture.named("client search"))
    if (e.level == log::Level::Info && e.field("attempts").value_or("").find(line) != std::string::npos) ++logged;
  // Two searches ran with the same lines, so the refusal appears in one summary only.
  EXPECT_EQ(logged, 1);
}

// A lockfile that would be taken if it were read.
void write_lockfile(const fs::path& at) {
  // The content is valid, which leaves size or owner as the only ground for refusing the file.
  std::FILE* f = std::fopen(at.c_str(), "wb");
  std::fputs("LeagueClient:1:9002:tok:https", f);
  std::fclose(f);
}

// Each entry would hurt a plain open and read in its own way: a FIFO without a writer blocks the
// open, /dev/zero never ends, a folder has no content, and a gigabyte would fill memory. The
// checks must therefore come before the reading, and the link is judged by what it leads to.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileLockfile,
    testing::Values(
        HostileCase{"a_fifo", [](const fs::path& at, const test::TempDir&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
                    "not a regular file"},
        HostileCase{"a_link_to_a_device",
                    [](const fs::path& at, const test::TempDir&) { fs::create_symlink("/dev/zero", at); },
                    "not a regular file"},
        HostileCase{"a_folder", [](const fs::path& at, const test::TempDir&) { fs::create_directory(at); },
                    "not a regular file"},
        HostileCase{"a_gigabyte",
                    [](const fs::path& at, const test::TempDir&) {
                      write_lockfile(at);
                      // The good text stays at the front, so a reader that stopped after the first
                      // bytes would accept the file.
                      fs::resize_file(at, 1ull << 30);  // sparse: takes no room on the disk
                    },
                    "larger than 65536 bytes"},
        HostileCase{"another_users",
                    [](const fs::path& at, const test::TempDir&) {
                      write_lockfile(at);
                      // Only the owner changes; root can still read the file, so the refusal
                      // cannot come from missing permission.
                      ASSERT_EQ(::chown(at.c_str(), test::kOtherUser, test::kOtherGroup), 0);
                    },
                    "owned by another user", true}),
    test::NameOfCase());

// A link to a lockfile is followed when it leads to a regular file of this user.
TEST(SearchNative, ALinkToALockfileIsFollowed) {
  Machine m;
  const auto folder = (m.dir.path() / "league").string();
  m.system.environment["VARDEN_LOL_DIR"] = folder;
  // The target lies outside the league folder, so the endpoint can be reached only through the
  // link.
  m.file((m.dir.path() / "elsewhere" / "lockfile").string(), "LeagueClient:1:9000:tok:https");
  fs::create_directories(folder);
  fs::create_symlink(m.dir.path() / "elsewhere" / "lockfile", fs::path(folder) / "lockfile");
  EXPECT_EQ(m.locator.find_client(), (ClientEndpoint{9000, "tok"}));
}

TEST(EnvLockfile, Path) {
  Machine m;
  EXPECT_EQ(m.locator.env_lockfile_path(), kLockfile);
  // A final backslash in the setting must not be doubled when the file name is added.
  m.system.environment["VARDEN_LOL_DIR"] = "D:\\LoL\\";
  EXPECT_EQ(m.locator.env_lockfile_path(), "D:\\LoL\\lockfile");
}

}  // namespace
}  // namespace tvl::league
