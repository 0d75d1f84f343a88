#pragma once
// The streamed coach answer: the site's server-sent events cut into records byte by byte, each
// relayed at once to the page's channel as {"data":…,"event":…}, and the command that opens the
// stream. A stream that ends without "done" ends with the made-up "dropped" error.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coach/coach.hpp"
#include "json/json.hpp"
#include "net/http.hpp"
#include "shell/shell.hpp"

namespace tvl::coach {

inline constexpr std::chrono::milliseconds kAskTimeout{180'000};
// An unfinished record larger than this stops the reading.
inline constexpr std::size_t kMaxPendingRecord = 262'144;

// Bytes received after the last complete record (carriage returns already dropped).
struct StreamBuffer {
  std::string bytes;
  std::size_t scanned = 0;  // bytes already searched for a blank line
};

struct StreamRecord {
  std::string event;
  std::string data;
  bool operator==(const StreamRecord&) const = default;
};

// Appends `received` to the buffer and answers the records now complete, in order; an
// unfinished record stays in the buffer.
std::vector<StreamRecord> parse_stream_events(StreamBuffer& buffer, std::string_view received);

// The event the page receives for a record: its data parsed as JSON (null when it is not JSON).
json::Json coach_event(const StreamRecord& record);
json::Json dropped_event();

// Relays an open 200 answer to `channel` until the site closes it, a chunk fails, the pending
// record grows too large or the page is gone.
runtime::Task<void> relay_stream(net::ResponseStream& answer, shell::Channel& channel);

// The command: JSON null once the stream was relayed, or the `CoachError` text when the ask could
// not start.
runtime::Task<std::expected<json::Json, CoachFailure>> coach_ask(std::shared_ptr<Coach> coach, json::Json request,
                                                                 std::shared_ptr<shell::Channel> on_event);

}  // namespace tvl::coach
