// The web shell: round trip of one bridge call over the page's socket, and the time from
// starting the shell to the first page it serves.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "shell/web/web_shell.hpp"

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
  runtime::Runtime rt(1);  // as many workers as the program runs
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
  runtime::Runtime rt(1);  // as many workers as the program runs
  for (auto _ : state) {
    auto web = start_shell(rt);
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), web->port()});
    beast::http::request<beast::http::empty_body> req(beast::http::verb::get, "/index.html", 11);
    req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(web->port()));
    beast::http::write(socket, req);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(socket, buffer, res);
    if (res.result_int() != 200) state.SkipWithError("page not served");
    web->stop();
  }
}
BENCHMARK(BM_StartToFirstPage)->Unit(benchmark::kMillisecond);

}  // namespace
