/*
 * Reads one JSON message from a page, picks a handler by its "t" field and answers through a reply
 * that carries the message's "id" back. A command call goes to the handler held in the core and
 * shares that reply, so the answer may come after `handle_message` has returned. Replies and
 * channels hold the connection weakly: they do not keep it alive, and an answer to one that is
 * gone is dropped.
 */
#include "shell/web/bridge.hpp"

#include "json/json.hpp"

namespace tvl::shell {

namespace {

using Core = WebShell::Core;

class WebReply final : public Reply {
 public:
  WebReply(std::weak_ptr<Conn> conn, json::Json id) : conn_(std::move(conn)), id_(std::move(id)) {}
  void resolve(const json::OrderedJson& value) override {
    answer(json::OrderedJson{{"t", "reply"}, {"id", id_}, {"ok", true}, {"value", value}});
  }
  // The reply as `resolve` writes it, the value's text put in as it is.
  void resolve_text(const JsonText& value) override {
    // The exchange lets only the first answer through, even when two threads answer at once. The
    // flag is shared with `answer`, so a later `reject` is dropped too.
    if (answered_.exchange(true)) return;
    // The text goes in unchecked, so it must be one complete JSON value or the whole message is
    // malformed. With id 7 and text [1,2] the page gets
    // {"t":"reply","id":7,"ok":true,"value":[1,2]}.
    if (auto c = conn_.lock())
      c->send_text(R"({"t":"reply","id":)" + json::write_compact(id_) + R"(,"ok":true,"value":)" + value.text + "}");
  }
  void reject(std::string error) override {
    answer(json::OrderedJson{{"t", "reply"}, {"id", id_}, {"ok", false}, {"error", std::move(error)}});
  }

 private:
  void answer(const json::OrderedJson& j) {
    if (answered_.exchange(true)) return;
    if (auto c = conn_.lock()) c->send_ordered(j);
  }
  std::weak_ptr<Conn> conn_;
  json::Json id_;
  std::atomic<bool> answered_{false};
};

class WebChannel final : public Channel {
 public:
  WebChannel(std::weak_ptr<Conn> conn, json::Json id) : conn_(std::move(conn)), id_(std::move(id)) {}
  std::expected<void, ShellError> send(const json::Json& m) override {
    auto c = conn_.lock();
    // The connection object can outlive its page while something else still holds it, so a
    // successful lock is not enough and `open` is checked too.
    if (!c || !c->open) return std::unexpected(ShellError{ShellError::Kind::PageGone, {}});
    c->send({{"t", "channel"}, {"channel", id_}, {"message", m}});
    return {};
  }

 private:
  std::weak_ptr<Conn> conn_;
  json::Json id_;
};

// One message from a page: its fields, and the reply to its "id".
struct Message {
  // Refers to the document parsed in `handle_message`, so a Message must not be kept beyond that
  // call; only the reply may be.
  const json::Json& m;
  std::shared_ptr<WebReply> reply;

  std::optional<std::string> str(const char* key) const {
    if (!m.contains(key) || !m[key].is_string()) return std::nullopt;
    return m[key].get<std::string>();
  }
  json::Json payload() const { return m.contains("payload") ? m["payload"] : json::Json(nullptr); }
  std::optional<double> number(const char* key) const {
    if (!m.contains(key) || !m[key].is_number()) return std::nullopt;
    return m[key].get<double>();
  }
};

// A command call; arguments of the form {"__tvlChannel": id} become streaming channels.
void on_invoke(Core& core, const std::shared_ptr<Conn>& conn, const Message& msg) {
  auto cmd = msg.str("cmd");
  if (!cmd) return msg.reply->reject("bad call");
  Invoke call;
  call.command = *cmd;
  call.args = msg.m.contains("args") && msg.m["args"].is_object() ? msg.m["args"] : json::Json::object();
  call.window = conn->label;
  for (auto it = call.args.begin(); it != call.args.end(); ++it) {
    const auto& v = it.value();
    // Only top-level arguments are searched, and the marker must be the sole member. {"onData":
    // {"__tvlChannel": 3}} gives `channels["onData"]` with id 3, and the argument itself stays in
    // `args`.
    if (v.is_object() && v.size() == 1 && v.contains("__tvlChannel"))
      call.channels[it.key()] = std::make_shared<WebChannel>(conn, v["__tvlChannel"]);
  }
  call.reply = msg.reply;
  CommandHandler handler;
  {
    // The handler is copied under the lock and called after its release, so `core.mutex` is not
    // held while a command runs.
    std::lock_guard lock(core.mutex);
    handler = core.handler;
  }
  // `call` is moved away here, so the rejection uses `cmd` and the message's own hold on the
  // reply. If a handler answered and still returned false, the one-shot reply drops this
  // rejection.
  if (!handler || !handler(std::move(call))) msg.reply->reject(command_not_found(*cmd));
}

// An event to every page.
void on_emit(Core& core, const Message& msg) {
  auto event = msg.str("event");
  if (!event) return msg.reply->reject("bad event");
  core.broadcast(*event, msg.payload());
  msg.reply->resolve(nullptr);
}

// An event to the pages of one window.
void on_emit_to(Core& core, const Message& msg) {
  auto event = msg.str("event");
  auto label = msg.str("label");
  if (!event || !label) return msg.reply->reject("bad event");
  auto payload = msg.payload();
  for (auto& c : core.conns_of(*label)) c->send({{"t", "event"}, {"event", *event}, {"payload", payload}});
  // Resolves even when no page has that label; the sender is not told that nobody received the
  // event.
  msg.reply->resolve(nullptr);
}

// An operation of the page's own window: "toggleMaximize" or "startDragging".
void on_window(Core& core, const std::shared_ptr<Conn>& conn, const Message& msg) {
  auto w = core.window_of(conn->label);
  auto op = msg.str("op");
  if (!w) return msg.reply->reject(error_text({ShellError::Kind::NoWindow, conn->label}));
  std::expected<void, ShellError> r;
  if (op == "toggleMaximize") {
    auto max = w->is_maximized();
    // A failed state query becomes the result itself, and the window is then neither maximized nor
    // restored.
    r = !max ? std::unexpected(max.error()) : (*max ? w->unmaximize() : w->maximize());
  } else if (op == "startDragging") {
    r = w->start_dragging();
  } else {
    return msg.reply->reject("unknown window operation");
  }
  if (r)
    msg.reply->resolve(nullptr);
  else
    msg.reply->reject(error_text(r.error()));
}

// The page's real size in CSS pixels and its device pixel ratio; not answered.
void on_size(Core& core, const std::shared_ptr<Conn>& conn, const Message& msg) {
  auto w = core.window_of(conn->label);
  auto width = msg.number("width"), height = msg.number("height");
  // A report without a numeric width or height is ignored as a whole, while a missing scale counts
  // as 1.0.
  if (w && width && height) w->page_size(*width, *height, msg.number("scale").value_or(1.0));
}

}  // namespace

void handle_message(Core& core, const std::shared_ptr<Conn>& conn, std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object() || !parsed->contains("t") || !(*parsed)["t"].is_string()) {
    // No call can be told apart in it, so the answer carries no id; the page's socket stays.
    WebReply(conn, nullptr).reject(parsed ? "bad message: not a typed object" : "bad message: " + parsed.error().message);
    return;
  }
  const auto& m = *parsed;
  const auto t = m["t"].get<std::string>();
  json::Json id = m.contains("id") ? m["id"] : json::Json(nullptr);
  Message msg{m, std::make_shared<WebReply>(conn, id)};
  // A "t" that matches none of these is dropped without an answer.
  if (t == "invoke")
    on_invoke(core, conn, msg);
  else if (t == "emit")
    on_emit(core, msg);
  else if (t == "emitTo")
    on_emit_to(core, msg);
  else if (t == "window")
    on_window(core, conn, msg);
  else if (t == "size")
    on_size(core, conn, msg);
}

}  // namespace tvl::shell
