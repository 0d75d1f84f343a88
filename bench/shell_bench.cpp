// The web shell: round trip of one bridge call over the page's socket, the time from starting
// the shell to the first page it serves, and the same from the program's exec.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <thread>

#include "app/assembly.hpp"
#include "json/json.hpp"
#include "loopback_get.hpp"
#include "runtime/runtime.hpp"
#include "shell/web/web_shell.hpp"
#include "support/process.hpp"
#include "support/real_app.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace tvl;

std::unique_ptr<shell::WebShell> start_shell(runtime::Runtime& rt) {
  shell::WebShellOptions options;
  options.executor = rt.executor();
  options.clock = &runtime::system_clock();
  options.config.content_security_policy = "default-src 'self'";
  auto web = shell::WebShell::start(std::move(options));
  if (!web) throw std::runtime_error(web.error());
  (*web)->set_command_handler([](shell::Invoke call) {
    call.reply->resolve(call.args);
    return true;
  });
  shell::WindowConfig main;
  main.label = "main";
  main.visible = false;
  (void)(*web)->build_window(main);
  return std::move(*web);
}

void BM_BridgeRoundTrip(benchmark::State& state) {
  runtime::Runtime rt(app::kRuntimeWorkers);
  auto web = start_shell(rt);
  auto address = web->window_address("main");
  auto token = address.substr(address.find('#') + 1);
  auto host = "127.0.0.1:" + std::to_string(web->port());

  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), web->port()});
  ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
    req.set(beast::http::field::origin, "http://" + host);
  }));
  ws.handshake(host, "/__tvl/ws?label=main&token=" + token);
  ws.text(true);
  int id = 0;
  beast::flat_buffer buffer;
  for (auto _ : state) {
    auto msg = json::write_compact(json::Json{{"t", "invoke"}, {"id", ++id}, {"cmd", "echo"}, {"args", {{"n", id}}}});
    ws.write(asio::buffer(msg));
    buffer.clear();
    ws.read(buffer);
    benchmark::DoNotOptimize(buffer.size());
  }
  ws.close(beast::websocket::close_code::normal);
  web->stop();
}
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_StartToFirstPage(benchmark::State& state) {
  runtime::Runtime rt(app::kRuntimeWorkers);
  for (auto _ : state) {
    auto web = start_shell(rt);
    if (bench::get_status(web->port(), "/index.html") != 200) state.SkipWithError("page not served");
    web->stop();
  }
}
BENCHMARK(BM_StartToFirstPage)->Unit(benchmark::kMillisecond);

// What follows "window main http://127.0.0.1:" in the program's output ("<port>/<page>"), once the
// whole line is there; empty before.
std::string printed_main_address(const std::string& out) {
  const std::string prefix = "window main http://127.0.0.1:";
  const auto at = out.find(prefix);
  const auto end = at == std::string::npos ? at : out.find('#', at);
  return end == std::string::npos ? std::string() : out.substr(at + prefix.size(), end - at - prefix.size());
}

// The whole program from its exec, in a throwaway home and with no viewer: it prints the main
// window's address, and the clock stops when that page has been served.
void BM_ExecToFirstPage(benchmark::State& state) {
  for (auto _ : state) {
    test::TempDir dir;
    test::make_private_folders(dir);
    auto env = test::isolated_env(dir);
    env.erase("TVL_LOG");  // the program's own level, not the tests' debug one
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(20);
    test::Child app(TVL_APP_BINARY, {}, env);
    // Polled finely: the figure is a few milliseconds.
    std::string line;
    while ((line = printed_main_address(app.output())).empty() && !app.wait(std::chrono::milliseconds(0)) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (line.empty()) {
      state.SkipWithError(("no page address: " + app.output()).c_str());
      return;
    }
    const auto slash = line.find('/');
    const auto port = static_cast<unsigned short>(std::stoul(line.substr(0, slash)));
    const auto status = bench::get_status(port, line.substr(slash));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (status != 200) state.SkipWithError("page not served");
    app.signal(SIGTERM);
    (void)app.wait(std::chrono::seconds(20));
  }
}
BENCHMARK(BM_ExecToFirstPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
