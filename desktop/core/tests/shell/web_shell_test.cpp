#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "shell/web/web_shell.hpp"
#include "support/process.hpp"

namespace tvl {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct Shell {
  runtime::Runtime rt{2};
  std::unique_ptr<shell::WebShell> web;
  std::shared_ptr<shell::Channel> channel;  // the last one a call passed
  std::mutex mutex;

  Shell() {
    shell::WebShellOptions options;
    options.executor = rt.executor();
    web = std::move(*shell::WebShell::start(std::move(options)));
    web->set_command_handler([this](shell::Invoke call) {
      if (call.command != "stream") return false;
      auto c = call.channels.at("onEvent");
      (void)c->send(1);
      (void)c->send(2);
      {
        std::lock_guard lock(mutex);
        channel = c;
      }
      call.reply->resolve("done");
      return true;
    });
    shell::WindowConfig main;
    main.label = "main";
    main.visible = false;
    (void)web->build_window(main);
  }
  ~Shell() { web->stop(); }
  std::string token() {
    auto a = web->window_address("main");
    return a.substr(a.find('#') + 1);
  }
};

struct Page {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws{io};
  Page(std::uint16_t port, const std::string& token) {
    auto host = "127.0.0.1:" + std::to_string(port);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws.set_option(beast::websocket::stream_base::decorator(
        [host](beast::websocket::request_type& req) { req.set(beast::http::field::origin, "http://" + host); }));
    ws.handshake(host, "/__tvl/ws?label=main&token=" + token);
  }
  void send(const json::Json& j) { ws.write(asio::buffer(json::write_compact(j))); }
  json::Json read() {
    beast::flat_buffer b;
    ws.read(b);
    return *json::parse(beast::buffers_to_string(b.data()));
  }
};

TEST(WebShell, ChannelMessagesComeBeforeTheReplyAndFailOnceThePageIsGone) {
  Shell s;
  {
    Page page(s.web->port(), s.token());
    page.send({{"t", "invoke"}, {"id", 7}, {"cmd", "stream"}, {"args", {{"onEvent", {{"__tvlChannel", 3}}}}}});
    EXPECT_EQ(page.read(), (json::Json{{"t", "channel"}, {"channel", 3}, {"message", 1}}));
    EXPECT_EQ(page.read(), (json::Json{{"t", "channel"}, {"channel", 3}, {"message", 2}}));
    EXPECT_EQ(page.read(), (json::Json{{"t", "reply"}, {"id", 7}, {"ok", true}, {"value", "done"}}));

    page.send({{"t", "invoke"}, {"id", 8}, {"cmd", "View"}, {"args", json::Json::object()}});
    EXPECT_EQ(page.read(), (json::Json{{"t", "reply"}, {"id", 8}, {"ok", false}, {"error", "Command View not found"}}));

    ASSERT_TRUE(s.web->emit_to("main", "tvl://grades", "m1"));
    EXPECT_EQ(page.read(), (json::Json{{"t", "event"}, {"event", "tvl://grades"}, {"payload", "m1"}}));
    page.ws.close(beast::websocket::close_code::normal);
  }
  std::shared_ptr<shell::Channel> channel;
  {
    std::lock_guard lock(s.mutex);
    channel = s.channel;
  }
  ASSERT_TRUE(channel);
  EXPECT_TRUE(test::eventually([&] { return !channel->send(3).has_value(); }));
  EXPECT_FALSE(s.web->emit_to("nope", "tvl://changed", nullptr));
}

TEST(WebShell, TheTrayIsAModelThatTestsClick) {
  Shell s;
  std::vector<std::string> chosen;
  int clicks = 0;
  shell::TrayIcon icon;
  icon.id = "main";
  icon.tooltip = "Tovrel";
  icon.menu = {{shell::MenuItem::Kind::Check, "rec", "Pausar gravação", true, false}};
  icon.on_menu = [&](std::string_view id) { chosen.emplace_back(id); };
  icon.on_click = [&](const shell::TrayClick&) { ++clicks; };
  ASSERT_TRUE(s.web->set_tray(icon));
  s.web->tray()->set_tooltip("Tovrel · Em jogo");
  s.web->tray()->set_item_checked("rec", true);
  s.web->click_tray_item("rec");
  s.web->click_tray_icon({});
  auto model = s.web->tray_model();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->tooltip, "Tovrel · Em jogo");
  EXPECT_TRUE(model->menu[0].checked);
  EXPECT_EQ(chosen, std::vector<std::string>{"rec"});
  EXPECT_EQ(clicks, 1);
}

TEST(WebShell, WindowGeometryIsKeptInTheModel) {
  Shell s;
  auto w = s.web->window("main");
  ASSERT_TRUE(w);
  EXPECT_EQ(**w->current_monitor(), shell::model_monitor(std::nullopt));
  ASSERT_TRUE(w->set_size({700, 936}));
  EXPECT_EQ(*w->inner_size(), (shell::PhysicalSize{700, 936}));
  ASSERT_TRUE(w->close());
  EXPECT_FALSE(s.web->window("main"));
  EXPECT_FALSE(w->show());
  EXPECT_EQ(shell::model_monitor("2560x1440@1.5").work_area, (shell::PhysicalRect{0, 0, 2560, 1400}));
  EXPECT_EQ(shell::model_monitor("junk"), shell::model_monitor(std::nullopt));
}

}  // namespace
}  // namespace tvl
