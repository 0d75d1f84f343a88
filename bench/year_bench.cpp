// A year of data beside none: the whole program on a data folder of a member who plays every day
// (1,000 game recordings with the index fields the program writes, 10,000 clips with their small
// video and picture files, everything sent, private modes) and on an empty one, in the same run.
// - BM_StartToMainWindow: exec to the main window's page served (no viewer), median of the starts
//   (counter per folder; `year_open` is the year's folder left readable by others before each
//   start, the first start of a version that makes it private);
// - BM_ListClips: the `list_clips` answer over the main window's bridge, median of 5 calls;
// - BM_Idle/<s>: both programs side by side with no window and no client: the share of a core
//   by utime+stime of the whole process over <s> seconds after a warm-up, and resident memory.
// TVL_YEAR_APP names another build's program to measure instead of this build's.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_get.hpp"
#include "proc_sample.hpp"
#include "recordings/store.hpp"
#include "support/process.hpp"
#include "support/real_app.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace tvl;

constexpr int kGames = 1'000;
constexpr int kClipsPerGame = 10;
constexpr int kSegmentsPerGame = 90;  // a 30-minute game in 20 s segments, trimmed long ago
constexpr int kMomentsPerGame = 30;
constexpr std::int64_t kFirstGame = 7'100'000'000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::size_t kClipFileBytes = 2'048;
constexpr std::size_t kPictureBytes = 1'024;
constexpr int kStarts = 5;
constexpr int kListCalls = 5;
// Past the start's own work (the interrupted-recording job, the first rounds' reads).
constexpr auto kWarmUp = std::chrono::seconds(15);
constexpr auto kListSettle = std::chrono::seconds(5);
constexpr auto kAddressLimit = std::chrono::seconds(30);
constexpr auto kCallLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(20);

const char* app_binary() {
  const char* other = std::getenv("TVL_YEAR_APP");
  return other && *other ? other : TVL_APP_BINARY;
}

// One finished game of the year: its footage trimmed for the disk budget after the site took it,
// its clips cut, tagged and sent.
recordings::GameRecording year_game(std::int64_t game_id, std::int64_t ended_ms, const fs::path& data) {
  using recordings::MomentKind;
  auto r = recordings::new_recording(game_id);
  r.platform_id = "EUW1";
  const auto folder = (data / "recordings" / std::to_string(game_id)).string();
  const auto started_ms = ended_ms - kSegmentsPerGame * 20'000;
  for (int s = 0; s < kSegmentsPerGame; ++s) {
    r.cut_from.push_back({folder + "/seg-" + std::to_string(s) + ".mp4", started_ms + s * 20'000,
                          started_ms + (s + 1) * 20'000});
    r.uploaded_parts.push_back(static_cast<std::uint32_t>(s));
  }
  r.clock = {started_ms - 1'500, true};
  for (int a = 0; a < 3; ++a) r.clock_anchors.push_back({started_ms + a * 600'000, started_ms - 1'500 + a});
  r.holes.push_back({started_ms + 400'000, started_ms + 401'200});
  for (int m = 0; m < kMomentsPerGame; ++m)
    r.moments.push_back({60.0 + m * 55.5, "ChampionKill", m % 3 == 0 ? "death" : "kill", {"Ahri", "Zed", "Lee Sin"}});
  for (int c = 0; c < kClipsPerGame; ++c) {
    const double start = 90.0 + c * 150.3;
    recordings::MomentTag tag{"tag-" + std::to_string(game_id) + "-" + std::to_string(c), c % 4 == 0 ? "trade" : "gank",
                              start + 2, start + 14};
    r.spans.push_back({start, start + 20, {MomentKind::Kill, MomentKind::Assist}, {c * 7 + 1, c * 7 + 2}, {tag}});
    recordings::Clip clip;
    clip.id = recordings::span_clip_id(game_id, start);
    clip.path = (data / "clips" / (clip.id + ".mp4")).string();
    clip.start_s = start;
    clip.end_s = start + 20;
    clip.kinds = {MomentKind::Kill, MomentKind::Assist};
    clip.size = kClipFileBytes;
    clip.uploaded = true;
    clip.server_id = "c0ffee" + std::to_string(game_id) + std::to_string(c);
    clip.tags = {tag};
    clip.shown = recordings::Shown{start, start + 20, 20.0, {{0, start, 20.0}}};
    r.clips.push_back(std::move(clip));
  }
  r.ended_ms = ended_ms;
  r.footage_confirmed = true;
  return r;
}

// Every folder and file under `root` (links left alone) given these modes.
void set_modes(const fs::path& root, mode_t folders, mode_t files) {
  ::chmod(root.c_str(), folders);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto type = e.symlink_status().type();
    if (type == fs::file_type::directory) ::chmod(e.path().c_str(), folders);
    else if (type == fs::file_type::regular) ::chmod(e.path().c_str(), files);
  }
}

// A home of its own for each folder kind, made once for the whole program.
struct Home {
  test::TempDir dir;
  fs::path data;
  explicit Home(bool year) : data(test::app_data_dir(dir)) {
    test::make_private_folders(dir);
    if (!year) return;
    fs::create_directories(data / "clips");
    const std::int64_t last_end = 1'780'000'000'000;
    for (int g = 0; g < kGames; ++g) {
      const auto game_id = kFirstGame + g;
      auto r = year_game(game_id, last_end - (kGames - g) * kDayMs * 365 / kGames, data);
      const auto folder = data / "recordings" / std::to_string(game_id);
      fs::create_directories(folder);
      if (!recordings::save_recording(r, folder)) throw std::runtime_error("year index not written");
      for (const auto& c : r.clips) {
        dir.write(fs::relative(c.path, dir.path()).string(), std::string(kClipFileBytes, 'v'));
        dir.write(fs::relative(recordings::clip_picture_path(c.path), dir.path()).string(),
                  std::string(kPictureBytes, 'p'));
      }
    }
    set_modes(data.parent_path(), 0700, 0600);
  }
  std::map<std::string, std::string> env() const {
    auto e = test::isolated_env(dir);
    e.erase("TVL_LOG");  // the program's own level, not the tests' debug one
    return e;
  }
};

// The last lines of the program's log in that home.
std::string log_tail(const Home& home) {
  constexpr std::size_t kTail = 2'000;
  std::error_code ec;
  const auto log = home.data / "logs" / "tovrel-app.log";
  if (!fs::exists(log, ec)) return {};
  auto text = test::TempDir::read(log);
  return "\n" + text.substr(text.size() > kTail ? text.size() - kTail : 0);
}

Home& empty_home() {
  static Home home(false);
  return home;
}
Home& year_home() {
  static Home home(true);
  return home;
}

struct Printed {
  unsigned short port = 0;
  std::string page;
  std::string token;
};

// "window main http://127.0.0.1:<port>/<page>#<token>" once the whole line is there.
std::optional<Printed> printed_main_window(const std::string& out) {
  const std::string prefix = "window main http://127.0.0.1:";
  const auto at = out.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  const auto end = out.find('\n', at);
  if (end == std::string::npos) return std::nullopt;
  const auto line = out.substr(at + prefix.size(), end - at - prefix.size());
  const auto slash = line.find('/'), hash = line.find('#');
  if (slash == std::string::npos || hash == std::string::npos) return std::nullopt;
  return Printed{static_cast<unsigned short>(std::stoul(line.substr(0, slash))), line.substr(slash, hash - slash),
                 line.substr(hash + 1)};
}

// The program started on a home, with the main window's address once printed and its page served.
struct Started {
  std::unique_ptr<test::Child> app;
  std::optional<Printed> window;
  double seconds = 0;  // exec to the page served
};

Started start_app(const Home& home, const std::vector<std::string>& args) {
  Started s;
  const auto started = std::chrono::steady_clock::now();
  s.app = std::make_unique<test::Child>(app_binary(), args, home.env());
  const auto deadline = started + kAddressLimit;
  // Polled finely: the figure is tens of milliseconds.
  while (!(s.window = printed_main_window(s.app->output())) && !s.app->wait(std::chrono::milliseconds(0)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  if (s.window && bench::get_status(s.window->port, s.window->page) != 200) s.window.reset();
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return s;
}

void stop_app(Started& s) {
  s.app->signal(SIGTERM);
  (void)s.app->wait(kStopLimit);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_StartToMainWindow(benchmark::State& state) {
  auto& empty = empty_home();
  auto& year = year_home();
  std::map<std::string, std::vector<double>> ms;
  for (auto _ : state) {
    // One start of each not counted first: the empty folder's layout is made by it.
    for (int round = 0; round <= kStarts; ++round) {
      for (const char* kind : {"empty", "year", "year_open"}) {
        const bool open = std::string_view(kind) == "year_open";
        if (open) set_modes(year.data.parent_path(), 0755, 0644);
        auto s = start_app(std::string_view(kind) == "empty" ? empty : year, {});
        if (!s.window) {
          state.SkipWithError(("no main window: " + s.app->output()).c_str());
          return;
        }
        stop_app(s);
        if (open) set_modes(year.data.parent_path(), 0700, 0600);
        if (round > 0) ms[kind].push_back(s.seconds * 1000);
      }
    }
  }
  for (const auto& [kind, list] : ms) {
    state.counters[kind + "_ms"] = median(list);
    state.counters[kind + "_max_ms"] = *std::max_element(list.begin(), list.end());
  }
  state.counters["year_vs_empty"] = median(ms["year"]) / median(ms["empty"]);
  state.counters["year_open_vs_empty"] = median(ms["year_open"]) / median(ms["empty"]);
}
BENCHMARK(BM_StartToMainWindow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The main window's bridge as its page holds it: one socket, calls answered in turn.
class Bridge {
 public:
  explicit Bridge(const Printed& window) : ws_(io_) {
    const auto host = "127.0.0.1:" + std::to_string(window.port);
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), window.port});
    ws_.set_option(beast::websocket::stream_base::decorator(
        [host](beast::websocket::request_type& req) { req.set(beast::http::field::origin, "http://" + host); }));
    ws_.read_message_max(256u << 20);
    ws_.handshake(host, "/__tvl/ws?label=main&token=" + window.token);
    ws_.text(true);
  }
  ~Bridge() {
    boost::system::error_code ec;
    ws_.close(beast::websocket::close_code::normal, ec);
  }
  // The reply's size in bytes and the seconds from the call's write to its reply read.
  std::pair<std::size_t, double> call(const std::string& command) {
    const auto id = std::to_string(++id_);
    const auto msg = R"({"t":"invoke","id":)" + id + R"(,"cmd":")" + command + R"(","args":{}})";
    const auto sent = std::chrono::steady_clock::now();
    ws_.write(asio::buffer(msg));
    for (;;) {
      beast::flat_buffer in;
      ws_.read(in);
      auto text = beast::buffers_to_string(in.data());
      if (text.find(R"("t":"reply")") != std::string::npos && text.find(R"("id":)" + id + ",") != std::string::npos)
        return {text.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count()};
    }
  }

 private:
  asio::io_context io_;
  beast::websocket::stream<tcp::socket> ws_;
  int id_ = 0;
};

void BM_ListClips(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* kind : {"empty", "year"}) {
      auto s = start_app(std::string_view(kind) == "empty" ? empty_home() : year_home(), {});
      if (!s.window) {
        state.SkipWithError(("no main window: " + s.app->output()).c_str());
        return;
      }
      std::this_thread::sleep_for(kListSettle);
      std::vector<double> ms;
      std::size_t bytes = 0;
      {
        Bridge bridge(*s.window);
        for (int i = 0; i < kListCalls; ++i) {
          auto [size, seconds] = bridge.call("list_clips");
          bytes = size;
          ms.push_back(seconds * 1000);
        }
      }
      stop_app(s);
      state.counters[std::string(kind) + "_ms"] = median(ms);
      state.counters[std::string(kind) + "_max_ms"] = *std::max_element(ms.begin(), ms.end());
      state.counters[std::string(kind) + "_kb"] = static_cast<double>(bytes) / 1024;
    }
  }
}
BENCHMARK(BM_ListClips)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Idle(benchmark::State& state) {
  const auto window = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    test::Child empty(app_binary(), {"--hidden"}, empty_home().env());
    test::Child year(app_binary(), {"--hidden"}, year_home().env());
    std::this_thread::sleep_for(kWarmUp);
    const auto empty_before = bench::sample(empty.pid());
    const auto year_before = bench::sample(year.pid());
    std::this_thread::sleep_for(window);
    const auto empty_after = bench::sample(empty.pid());
    const auto year_after = bench::sample(year.pid());
    for (auto [app, home] : {std::pair{&empty, &empty_home()}, std::pair{&year, &year_home()}})
      if (auto code = app->wait(std::chrono::milliseconds(0))) {
        state.SkipWithError(("the program on " + std::string(home == &year_home() ? "the year's" : "the empty") +
                             " folder ended (" + std::to_string(*code) + "): " + app->output() + log_tail(*home))
                                .c_str());
        return;
      }
    const auto secs = static_cast<double>(window.count());
    state.counters["empty_cpu_pct"] = 100.0 * (empty_after.cpu_s - empty_before.cpu_s) / secs;
    state.counters["year_cpu_pct"] = 100.0 * (year_after.cpu_s - year_before.cpu_s) / secs;
    state.counters["empty_rss_mb"] = empty_after.rss_mb;
    state.counters["year_rss_mb"] = year_after.rss_mb;
    state.counters["year_peak_mb"] = bench::resident(year.pid()).peak_mb;
    state.counters["year_threads"] = year_after.threads;
    for (auto* app : {&empty, &year}) app->signal(SIGTERM);
    for (auto* app : {&empty, &year}) (void)app->wait(kStopLimit);
  }
}
BENCHMARK(BM_Idle)->Arg(120)->Arg(180)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
