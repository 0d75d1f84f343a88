#pragma once
// The Discord client's local IPC: find and open its pipe, pass the handshake with the application
// id, read and write length-prefixed JSON frames, and set or clear the activity by a request
// whose reply carries its nonce. Nothing here logs, retries or keeps a timer beyond the two
// answer limits; the presence task owns the one connection.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "platform/local_pipe.hpp"
#include "runtime/clock.hpp"

namespace tvl::presence {

struct IpcError {
  enum class Kind { NotRunning, Closed, Timeout, Refused, Unexpected };
  Kind kind = Kind::NotRunning;
  std::int64_t code = 0;  // of Refused

  static IpcError of(Kind k) { return IpcError{k, 0}; }
  static IpcError refused(std::int64_t code) { return IpcError{Kind::Refused, code}; }
  bool operator==(const IpcError&) const = default;
};

// The one display text of each link failure.
std::string ipc_error_text(const IpcError& error);

// Longest frame body accepted from Discord.
inline constexpr std::size_t kMaxFrameBody = 65'536;
inline constexpr std::size_t kFrameHeader = 8;
// How long the handshake answer and a request's reply may take.
inline constexpr runtime::Duration kAnswerLimit = std::chrono::seconds(3);
// How long one frame may take to leave; a pipe that takes longer counts as closed.
inline constexpr runtime::Duration kWriteLimit = std::chrono::seconds(3);
// Pipes discord-ipc-0 to discord-ipc-9.
inline constexpr int kPipeCount = 10;
// Bytes asked of the pipe at once.
inline constexpr std::size_t kReadChunk = 4096;

enum Opcode : std::uint32_t {
  kHandshake = 0,
  kMessage = 1,  // request, reply or event
  kClose = 2,
  kPing = 3,
  kPong = 4,
};

struct ActivityButton {
  std::string label;
  std::string url;
  bool operator==(const ActivityButton&) const = default;
};

// What a SET_ACTIVITY request shows.
struct Activity {
  std::uint8_t type = 0;
  std::string details;
  std::string state;
  std::int64_t start = 0;  // Unix seconds
  std::string large_image;
  std::string large_text;
  std::vector<ActivityButton> buttons;
  bool operator==(const Activity&) const = default;
};

json::Json activity_json(const Activity& activity);

struct Frame {
  std::uint32_t opcode = 0;
  std::string body;   // as received
  json::Json value;   // the body read as JSON; null when it is not JSON
};

// One frame: opcode and body length (both unsigned 32-bit little-endian) and the compact body.
std::string encode_frame(std::uint32_t opcode, const json::Json& value);
// Removes one whole frame from the front of `buffer`; nothing while the frame is not whole.
// A header announcing more than kMaxFrameBody bytes is Unexpected, and the buffer keeps its bytes.
std::expected<std::optional<Frame>, IpcError> take_frame(std::string& buffer);

// One open link. Only one operation runs on it at a time; after any error the owner drops it.
struct IpcConnection {
  std::unique_ptr<platform::LocalPipe> pipe;
  runtime::Clock* clock = nullptr;
  std::string read_buffer;           // bytes that do not form a whole frame yet
  std::uint64_t request_counter = 0; // the number of the last request
  bool torn = false;                 // a write was abandoned part way: the stream is unusable
};

// Opens discord-ipc-0 … 9 in turn and passes the handshake on the first that answers READY;
// else the failure of the last pipe that opened, or NotRunning.
runtime::Task<std::expected<IpcConnection, IpcError>> ipc_connect(platform::LocalPipes& pipes, runtime::Clock& clock,
                                                                  std::string client_id);

// Sets the activity (or clears it, for none) and answers the `data` of Discord's reply (null
// when it has none).
runtime::Task<std::expected<json::Json, IpcError>> set_activity(IpcConnection& link,
                                                                const std::optional<Activity>& activity,
                                                                std::uint32_t pid);

// Reads and drops frames, answering pings, until the link fails; answers that failure.
runtime::Task<IpcError> wait_closed(IpcConnection& link);

// The body of the next opcode-1 frame; pings are answered and other frames skipped on the way.
runtime::Task<std::expected<json::Json, IpcError>> read_frame(IpcConnection& link);
// Writes one frame; the only failure is Closed.
runtime::Task<std::expected<void, IpcError>> write_frame(IpcConnection& link, std::uint32_t opcode,
                                                         const json::Json& value);
// Reads frames until the one whose `nonce` is `nonce`.
runtime::Task<std::expected<json::Json, IpcError>> await_reply(IpcConnection& link, std::string nonce);

}  // namespace tvl::presence
