/*
 * Speaks Discord's local IPC protocol: frames of an opcode, a length and a JSON body over a pipe.
 * ipc_connect tries the numbered pipes and hands back a link once a handshake is answered with
 * READY; set_activity then sends a request and waits for the reply with its nonce. Reads pass
 * through read_frame, which also answers pings, and writes through write_bytes. Both share the
 * link's torn flag, which ends its use after an incomplete write. The read functions set no time
 * limit of their own, so callers wrap them in one.
 */
#include "presence/ipc.hpp"

#include <array>
#include <limits>

#include "runtime/timeout.hpp"

namespace tvl::presence {

namespace {

using Kind = IpcError::Kind;

std::unexpected<IpcError> fail(Kind kind) { return std::unexpected(IpcError::of(kind)); }

// Lowest byte first, whatever the machine's own byte order: 300 (0x12C) is written as 2C 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller must make sure that four bytes exist at `at`. Going through unsigned char keeps a
// byte of 0x80 or more from being sign-extended over the higher bits.
std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  return v;
}

// An integer member that fits a signed 64-bit number.
std::optional<std::int64_t> int64_member(const json::Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  // Tested before the general integer case, which also accepts unsigned numbers: 2^63 would
  // otherwise turn into a negative value instead of being refused.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

bool string_member_is(const json::Json& object, std::string_view name, std::string_view want) {
  if (!object.is_object()) return false;
  auto it = object.find(name);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

// Refused with the code at data.code of an ERROR answer, 0 when there is none.
IpcError refusal_of(const json::Json& answer) {
  // Callers have already matched "evt" in the answer, so it is known to be an object here.
  std::optional<std::int64_t> code;
  if (auto it = answer.find("data"); it != answer.end()) code = int64_member(*it, "code");
  return IpcError::refused(code.value_or(0));
}

// A close frame: a code other than 1000 is a refusal; 1000 or none is a plain close.
IpcError close_error(const json::Json& body) {
  auto code = int64_member(body, "code");
  if (code && *code != 1000) return IpcError::refused(*code);
  return IpcError::of(Kind::Closed);
}

// Writes one encoded frame within the write limit. A write abandoned part way (timed out or
// cancelled) leaves half a frame in the pipe, so the link is marked torn first.
runtime::Task<bool> write_bytes(IpcConnection& link, std::string bytes) {
  if (link.torn) co_return false;
  link.torn = true;
  // The span points into `bytes`, a by-value parameter that lives in the coroutine's frame, so it
  // stays valid while the write is suspended.
  auto span = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto write = runtime::with_timeout(*link.clock, kWriteLimit, link.pipe->write_all(span));
  auto written = co_await std::move(write);
  if (!written || !*written) co_return false;
  // Reached only after a complete write; a timeout, a pipe failure or an exception leaves the link
  // torn for good.
  link.torn = false;
  co_return true;
}

std::string frame_bytes(std::uint32_t opcode, std::string_view body) {
  std::string out;
  out.reserve(kFrameHeader + body.size());
  put_u32(out, opcode);
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

}  // namespace

std::string ipc_error_text(const IpcError& error) {
  switch (error.kind) {
    case Kind::NotRunning: return "Discord is not running";
    case Kind::Closed: return "Discord closed the connection";
    case Kind::Timeout: return "Discord did not answer in time";
    case Kind::Refused: return "Discord refused the request (code " + std::to_string(error.code) + ")";
    case Kind::Unexpected: return "unexpected data on the Discord pipe";
  }
  return "unexpected data on the Discord pipe";
}

json::Json activity_json(const Activity& a) {
  json::Json buttons = json::Json::array();
  for (const auto& b : a.buttons) buttons.push_back({{"label", b.label}, {"url", b.url}});
  return {
      {"assets", {{"large_image", a.large_image}, {"large_text", a.large_text}}},
      {"buttons", std::move(buttons)},
      {"details", a.details},
      {"state", a.state},
      {"timestamps", {{"start", a.start}}},
      {"type", a.type},
  };
}

std::string encode_frame(std::uint32_t opcode, const json::Json& value) {
  return frame_bytes(opcode, json::write_compact(value));
}

// Has three outcomes: an error for an oversized length, an empty optional when more bytes are
// needed, or one frame. The buffer changes only in the last case, and bytes of a following frame
// stay in it.
std::expected<std::optional<Frame>, IpcError> take_frame(std::string& buffer) {
  if (buffer.size() < kFrameHeader) return std::optional<Frame>{};
  std::size_t length = get_u32(buffer, 4);
  // Checked before waiting for the body, so a huge announced length fails at once instead of
  // making the buffer grow.
  if (length > kMaxFrameBody) return fail(Kind::Unexpected);
  if (buffer.size() < kFrameHeader + length) return std::optional<Frame>{};
  Frame frame;
  frame.opcode = get_u32(buffer, 0);
  frame.body = buffer.substr(kFrameHeader, length);
  // A body that is not JSON still counts as a frame: the value keeps its default and the raw bytes
  // remain for a pong.
  if (auto parsed = json::parse(frame.body)) frame.value = std::move(*parsed);
  buffer.erase(0, kFrameHeader + length);
  return frame;
}

runtime::Task<std::expected<void, IpcError>> write_frame(IpcConnection& link, std::uint32_t opcode,
                                                         const json::Json& value) {
  auto write = write_bytes(link, encode_frame(opcode, value));
  if (!co_await std::move(write)) co_return fail(Kind::Closed);
  co_return std::expected<void, IpcError>{};
}

// Bytes gathered so far live in the link, not in this coroutine, so a read cut short by a caller's
// time limit leaves a partial frame for the next call to complete.
runtime::Task<std::expected<json::Json, IpcError>> read_frame(IpcConnection& link) {
  for (;;) {
    if (link.torn) co_return fail(Kind::Closed);
    auto taken = take_frame(link.read_buffer);
    if (!taken) co_return std::unexpected(taken.error());
    if (!*taken) {
      // The buffer holds less than one frame of at most kMaxFrameBody bytes, so it stays bounded.
      std::array<std::uint8_t, kReadChunk> chunk;
      auto n = co_await link.pipe->read_some(chunk);
      if (!n || *n == 0) co_return fail(Kind::Closed);
      link.read_buffer.append(reinterpret_cast<const char*>(chunk.data()), *n);
      continue;
    }
    auto& frame = **taken;
    switch (frame.opcode) {
      case kMessage:
        co_return std::move(frame.value);
      case kPing: {
        // The pong carries the ping's bytes unchanged.
        auto pong = write_bytes(link, frame_bytes(kPong, frame.body));
        // A caller's time limit can also cancel this write half way; the torn flag then stops the
        // next read or write.
        if (!co_await std::move(pong)) co_return fail(Kind::Closed);
        break;
      }
      case kClose:
        co_return std::unexpected(close_error(frame.value));
      default:
        break;
    }
  }
}

// Drops messages with another nonce or none, such as a late answer to "tvl-42-1" while "tvl-42-2"
// is awaited.
runtime::Task<std::expected<json::Json, IpcError>> await_reply(IpcConnection& link, std::string nonce) {
  for (;;) {
    auto body = co_await read_frame(link);
    if (!body) co_return body;
    if (string_member_is(*body, "nonce", nonce)) co_return body;
  }
}

runtime::Task<std::expected<IpcConnection, IpcError>> ipc_connect(platform::LocalPipes& pipes, runtime::Clock& clock,
                                                                  std::string client_id) {
  // Holds the latest failure of a pipe that did open. A missing pipe leaves it alone, so a refusal
  // on pipe 0 followed by absent pipes is reported as the refusal, not as "not running".
  IpcError remembered = IpcError::of(Kind::NotRunning);
  for (int index = 0; index < kPipeCount; ++index) {
    auto opening = pipes.open("discord-ipc-" + std::to_string(index));
    auto pipe = co_await std::move(opening);
    if (!pipe) continue;
    IpcConnection link;
    link.pipe = std::move(pipe);
    link.clock = &clock;
    // Built before the co_await: g++ 12 cannot keep an initializer list inside one.
    json::Json handshake = json::Json::object();
    handshake["client_id"] = client_id;
    handshake["v"] = 1;
    if (!co_await write_frame(link, kHandshake, handshake)) {
      remembered = IpcError::of(Kind::Closed);
      continue;
    }
    auto answer = co_await runtime::with_timeout(clock, kAnswerLimit, read_frame(link));
    // The outer layer is empty when time ran out; the inner one holds the read's own error or the
    // message.
    if (!answer) {
      remembered = IpcError::of(Kind::Timeout);
    } else if (!*answer) {
      remembered = answer->error();
    } else if (string_member_is(**answer, "evt", "READY")) {
      co_return std::move(link);
    } else if (string_member_is(**answer, "evt", "ERROR")) {
      remembered = refusal_of(**answer);
    } else {
      remembered = IpcError::of(Kind::Unexpected);
    }
  }
  co_return std::unexpected(remembered);
}

runtime::Task<std::expected<json::Json, IpcError>> set_activity(IpcConnection& link,
                                                                const std::optional<Activity>& activity,
                                                                std::uint32_t pid) {
  // Advanced before sending, so even a request that fails uses up its number and no nonce repeats
  // on this link.
  ++link.request_counter;
  auto nonce = "tvl-" + std::to_string(pid) + "-" + std::to_string(link.request_counter);
  json::Json args{{"pid", pid}};
  // Without an activity the member is left out altogether, and the request carries only the pid.
  if (activity) args["activity"] = activity_json(*activity);
  json::Json request{{"args", std::move(args)}, {"cmd", "SET_ACTIVITY"}, {"nonce", nonce}};
  if (auto sent = co_await write_frame(link, kMessage, request); !sent) co_return std::unexpected(sent.error());
  auto reply = co_await runtime::with_timeout(*link.clock, kAnswerLimit, await_reply(link, nonce));
  if (!reply) co_return fail(Kind::Timeout);
  if (!*reply) co_return std::unexpected(reply->error());
  const auto& answer = **reply;
  if (string_member_is(answer, "evt", "ERROR")) co_return std::unexpected(refusal_of(answer));
  auto data = answer.find("data");
  // A reply without "data" is still a success and gives a null JSON value.
  co_return data == answer.end() ? json::Json() : *data;
}

// Reads on and discards messages until the link fails, answering pings on the way through
// read_frame. It takes frames from the same buffer as await_reply, so running both at once on one
// link could swallow a reply.
runtime::Task<IpcError> wait_closed(IpcConnection& link) {
  for (;;) {
    auto body = co_await read_frame(link);
    if (!body) co_return body.error();
  }
}

}  // namespace tvl::presence
