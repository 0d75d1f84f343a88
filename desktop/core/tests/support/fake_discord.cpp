/*
 * Runs a Unix-socket server as coroutines on the test's executor. accept_loop starts one serve per
 * client; serve reads a frame, records it and hands it to answer, which puts the reply bytes in
 * the connection's outbox for drain to write. The coroutines share State through a shared_ptr, so
 * it can outlive the FakeDiscord object until they end. No lock guards that state, so a test's
 * calls and the executor must not run on different threads at the same time.
 */
#include "support/fake_discord.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <stdexcept>

#include "presence/ipc.hpp"

namespace tvl::test {

namespace asio = boost::asio;
using Protocol = asio::local::stream_protocol;

namespace {

// Bodies larger than this end the connection: the fake never needs more.
constexpr std::uint32_t kLargestBody = 1 << 20;

struct Connection {
  explicit Connection(Protocol::socket s) : socket(std::move(s)) {}
  Protocol::socket socket;
  std::size_t id = 0;
  bool open = true;
  bool writing = false;
  // Filled by queue and emptied from the front by drain.
  std::deque<std::optional<std::string>> outbox;  // nothing: hang up once written so far
};

}  // namespace

// Closed connections stay in `connections`, so code that wants a live one has to check `open`, as
// newest_open does.
struct FakeDiscord::State {
  runtime::Executor ex;
  std::filesystem::path path;
  Script script;
  std::shared_ptr<Protocol::acceptor> acceptor;
  std::vector<std::shared_ptr<Connection>> connections;
  std::vector<Received> received;
  std::size_t accepted = 0;
};

namespace {

using State = FakeDiscord::State;

runtime::Task<void> drain(std::shared_ptr<Connection> c) {
  c->writing = true;
  while (!c->outbox.empty()) {
    // Moved into a local because the coroutine keeps it alive across the co_await; the buffer
    // passed to async_write does not own its bytes.
    auto next = std::move(c->outbox.front());
    c->outbox.pop_front();
    if (!next) {
      boost::system::error_code ignored;
      c->socket.close(ignored);
      c->open = false;
      break;
    }
    auto [ec, n] = co_await asio::async_write(c->socket, asio::buffer(*next), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
  c->writing = false;
}

// Bytes for a connection that is already closed are dropped without an error. `writing` tells
// whether a drain is running that will pick up the new entry.
void queue(State& st, const std::shared_ptr<Connection>& c, std::optional<std::string> bytes) {
  if (!c->open) return;
  c->outbox.push_back(std::move(bytes));
  if (!c->writing) asio::co_spawn(st.ex, drain(c), asio::detached);
}

std::string ready_frame() {
  return presence::encode_frame(
      presence::kMessage,
      {{"cmd", "DISPATCH"},
       {"data", {{"v", 1}, {"user", {{"id", "1"}, {"username", "member"}}}}},
       {"evt", "READY"},
       {"nonce", nullptr}});
}

void answer(State& st, const std::shared_ptr<Connection>& c, const FakeDiscord::Received& r) {
  if (r.opcode == presence::kHandshake) {
    // An unset script sends READY, while a script set to an empty list sends nothing, which is how
    // the fake stays silent after a handshake.
    if (!st.script.handshake) return queue(st, c, ready_frame());
    for (const auto& bytes : *st.script.handshake) queue(st, c, bytes);
    return;
  }
  // Other opcodes, and messages whose body is not an object, get no reply, but serve has recorded
  // them by now.
  if (r.opcode != presence::kMessage || !r.body.is_object()) return;
  std::string nonce = r.body.value("nonce", std::string());
  if (st.script.ping_before_reply) queue(st, c, presence::encode_frame(presence::kPing, *st.script.ping_before_reply));
  // Without a request function the activity is echoed back; a function that returns an empty list
  // leaves the request unanswered.
  if (!st.script.request) return queue(st, c, presence::encode_frame(presence::kMessage, FakeDiscord::reply_to(r.body)));
  for (auto& bytes : st.script.request(nonce)) queue(st, c, std::move(bytes));
}

// Reads frames until the peer hangs up, stop() closes the socket or a length is too large. A
// header or body cut short also ends the loop, because async_read succeeds only with the full
// count, and that frame is not recorded.
runtime::Task<void> serve(std::shared_ptr<State> st, std::shared_ptr<Connection> c) {
  for (;;) {
    std::array<unsigned char, 8> head;
    auto [ec, n] = co_await asio::async_read(c->socket, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    auto u32 = [&](int at) {
      // Little-endian: the bytes 2C 01 00 00 give 300. The casts come before the shifts because an
      // unsigned char would be promoted to a signed int, which a shift by 24 can overflow.
      return static_cast<std::uint32_t>(head[at]) | static_cast<std::uint32_t>(head[at + 1]) << 8 |
             static_cast<std::uint32_t>(head[at + 2]) << 16 | static_cast<std::uint32_t>(head[at + 3]) << 24;
    };
    auto length = u32(4);
    // Checked before the body is allocated: 1048576 bytes are accepted, one more ends the
    // connection.
    if (length > kLargestBody) break;
    std::string body(length, '\0');
    if (length > 0) {
      auto [ec2, n2] = co_await asio::async_read(c->socket, asio::buffer(body), asio::as_tuple(asio::use_awaitable));
      if (ec2) break;
    }
    FakeDiscord::Received r{c->id, u32(0), json::Json(), body};
    if (auto parsed = json::parse(body)) r.body = std::move(*parsed);
    // Recorded before answering, so a client that has its reply can rely on its request being in
    // received().
    st->received.push_back(r);
    answer(*st, c, r);
  }
  // Makes queue drop later bytes and newest_open pass over this connection.
  c->open = false;
  boost::system::error_code ignored;
  c->socket.close(ignored);
}

// Holds the acceptor itself, since stop() clears the one in State while an accept may still be
// pending. Closing it fails that accept and ends the loop; a later start() spawns a new loop with
// a new acceptor.
runtime::Task<void> accept_loop(std::shared_ptr<State> st, std::shared_ptr<Protocol::acceptor> acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto c = std::make_shared<Connection>(std::move(socket));
    // Incremented first, so ids begin at 1; they carry on counting after a stop() and start().
    c->id = ++st->accepted;
    st->connections.push_back(c);
    asio::co_spawn(st->ex, serve(st, c), asio::detached);
  }
}

// Searches from the back: with connections 1, 2 and 3 accepted and 3 closed, it returns 2. Null
// when none is open.
std::shared_ptr<Connection> newest_open(State& st) {
  for (auto it = st.connections.rbegin(); it != st.connections.rend(); ++it)
    if ((*it)->open) return *it;
  return nullptr;
}

}  // namespace

// `script` refers into the State that `state_` owns, so `state_` has to stay declared before it. A
// test's change to the script applies from the next frame answered.
FakeDiscord::FakeDiscord(runtime::Executor ex, std::filesystem::path folder, int index)
    : state_(std::make_shared<State>()), script(state_->script) {
  state_->ex = ex;
  state_->path = folder / ("discord-ipc-" + std::to_string(index));
  start();
}

FakeDiscord::~FakeDiscord() { stop(); }

std::filesystem::path FakeDiscord::socket_path() const { return state_->path; }

void FakeDiscord::start() {
  // A second call while listening does nothing.
  if (state_->acceptor) return;
  std::error_code ignored;
  // Binding fails if a file already exists at the path, such as a socket file left behind.
  std::filesystem::remove(state_->path, ignored);
  auto acceptor = std::make_shared<Protocol::acceptor>(state_->ex);
  boost::system::error_code ec;
  acceptor->open(Protocol(), ec);
  if (!ec) acceptor->bind(Protocol::endpoint(state_->path.string()), ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("fake discord: " + ec.message());
  // Stored only once listening has succeeded, so after a throw start() can be tried again.
  state_->acceptor = acceptor;
  asio::co_spawn(state_->ex, accept_loop(state_, acceptor), asio::detached);
}

// Can be repeated, and the destructor calls it too. Closing the sockets makes pending reads and
// accepts fail, so their coroutines end when the executor next runs them. Recorded frames and the
// accepted count are kept.
void FakeDiscord::stop() {
  boost::system::error_code ignored;
  if (state_->acceptor) state_->acceptor->close(ignored);
  state_->acceptor.reset();
  for (auto& c : state_->connections) {
    c->socket.close(ignored);
    c->open = false;
  }
  std::error_code removed;
  std::filesystem::remove(state_->path, removed);
}

// Does nothing when no connection is open.
void FakeDiscord::send_raw(std::string bytes) {
  if (auto c = newest_open(*state_)) queue(*state_, c, std::move(bytes));
}

void FakeDiscord::send(std::uint32_t opcode, const json::Json& body) { send_raw(presence::encode_frame(opcode, body)); }

void FakeDiscord::close_with(const json::Json& body) {
  auto c = newest_open(*state_);
  if (!c) return;
  queue(*state_, c, presence::encode_frame(presence::kClose, body));
  queue(*state_, c, std::nullopt);
}

std::vector<FakeDiscord::Received> FakeDiscord::received() const { return state_->received; }

std::vector<json::Json> FakeDiscord::bodies(std::uint32_t opcode) const {
  std::vector<json::Json> out;
  for (const auto& r : state_->received)
    if (r.opcode == opcode) out.push_back(r.body);
  return out;
}

// Counts connections since construction, closed ones included.
std::size_t FakeDiscord::accepted() const { return state_->accepted; }

bool FakeDiscord::connected() const { return newest_open(*state_) != nullptr; }

// Splits each button in two: labels A and B with addresses x and y become buttons [A, B] and
// button_urls [x, y], in the same order. An activity without buttons gets two empty lists, and a
// request without an activity gets null data. The nonce is copied so the client can match the
// reply to its request.
json::Json FakeDiscord::reply_to(const json::Json& request) {
  json::Json data = nullptr;
  const auto& args = request.value("args", json::Json::object());
  if (args.contains("activity")) {
    data = args["activity"];
    json::Json labels = json::Json::array(), urls = json::Json::array();
    for (const auto& b : data.value("buttons", json::Json::array())) {
      labels.push_back(b.value("label", ""));
      urls.push_back(b.value("url", ""));
    }
    data["buttons"] = labels;
    data["metadata"] = {{"button_urls", urls}};
  }
  return {{"cmd", "SET_ACTIVITY"}, {"data", data}, {"evt", nullptr}, {"nonce", request.value("nonce", "")}};
}

// Uses the byte order serve reads: opcode 1 with length 300 gives 01 00 00 00 2C 01 00 00.
std::string FakeDiscord::header(std::uint32_t opcode, std::uint32_t length) {
  std::string out;
  for (auto v : {opcode, length})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

}  // namespace tvl::test
