/*
 * Sends a question to the site and passes the streamed answer on to the page. Each received chunk
 * goes into a buffer, complete records are cut out of it, and each becomes one event on the
 * channel. The relay loop owns the buffer, so a record may span several chunks. Refusals before
 * the stream opens come back as the command's failure, while a stream that breaks later is told
 * through the channel.
 */
#include "coach/stream.hpp"

#include "api/api.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "net/body.hpp"
#include "text/unicode.hpp"

namespace tvl::coach {

namespace {

// One record's lines into its event name and joined data; none without a data line.
std::optional<StreamRecord> read_stream_record(std::string_view raw) {
  // Repair waits for the whole record, so a multi-byte character split between two chunks is
  // already joined again.
  auto text = text::replace_invalid_utf8(raw);
  StreamRecord out{"message", {}};
  bool has_data = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == ':') continue;
    auto colon = line.find(':');
    auto field = line.substr(0, colon);
    std::string_view value;
    if (colon != std::string_view::npos) {
      value = line.substr(colon + 1);
      // Only one space after the colon belongs to the syntax; further spaces are kept as data.
      if (value.starts_with(' ')) value.remove_prefix(1);
    }
    if (field == "event") {
      out.event = std::string(value);
    } else if (field == "data") {
      // Several data lines join with a newline and none at the end: "data: a" then "data: b" gives
      // "a\nb".
      if (has_data) out.data += '\n';
      out.data += value;
      has_data = true;
    }
  }
  if (!has_data) return std::nullopt;
  return out;
}

}  // namespace

std::vector<StreamRecord> parse_stream_events(StreamBuffer& buffer, std::string_view received) {
  buffer.bytes.reserve(buffer.bytes.size() + received.size());
  // Dropping carriage returns first lets a CRLF blank line match the plain "\n\n" search.
  for (char c : received)
    if (c != '\r') buffer.bytes.push_back(c);
  std::vector<StreamRecord> out;
  std::size_t start = 0;
  // A blank line may straddle the previous end: look again from its last byte.
  std::size_t from = buffer.scanned > 0 ? buffer.scanned - 1 : 0;
  for (;;) {
    auto at = buffer.bytes.find("\n\n", std::max(from, start));
    if (at == std::string::npos) break;
    if (auto r = read_stream_record(std::string_view(buffer.bytes).substr(start, at + 2 - start))) out.push_back(std::move(*r));
    start = at + 2;
  }
  buffer.bytes.erase(0, start);
  // What remains holds no blank line, so all of it counts as searched and a long record is not
  // rescanned with every chunk.
  buffer.scanned = buffer.bytes.size();
  return out;
}

json::Json coach_event(const StreamRecord& record) {
  auto data = json::parse(record.data);
  return json::Json{{"data", data ? std::move(*data) : json::Json(nullptr)}, {"event", record.event}};
}

json::Json dropped_event() { return json::Json{{"data", {{"code", "dropped"}}}, {"event", "error"}}; }

runtime::Task<void> relay_stream(net::ResponseStream& answer, shell::Channel& channel) {
  StreamBuffer buffer;
  bool done_seen = false;
  for (;;) {
    auto chunk = co_await answer.next();
    if (!chunk || !*chunk) break;  // a failed chunk ends the reading like the end of the body
    for (const auto& record : parse_stream_events(buffer, **chunk)) {
      if (record.event == "done") done_seen = true;
      if (!channel.send(coach_event(record))) co_return;  // the page is gone
    }
    // Complete records have left the buffer by now, so only the unfinished one counts towards the
    // limit.
    if (buffer.bytes.size() > kMaxPendingRecord) break;
  }
  // Any end after "done" is a normal one, so the page gets no "dropped" event then.
  if (done_seen) co_return;
  log::info(log::kCoachTarget, "coach stream ended before done");
  (void)channel.send(dropped_event());
}

runtime::Task<std::expected<json::Json, CoachFailure>> coach_ask(std::shared_ptr<Coach> coach, json::Json request,
                                                                 std::shared_ptr<shell::Channel> on_event) {
  if (!request.is_object() || !request.contains("match") || !request["match"].is_string() ||
      !valid_match_id(request["match"].get_ref<const std::string&>()))
    co_return std::unexpected(coach_refused_early("bad_request", 400));
  auto sent = co_await coach->api->send_raw("POST", "/api/coach/ask", std::move(request), kAskTimeout, true);
  if (!sent) co_return std::unexpected(coach_send_error(sent.error()));
  auto& answer = **sent;
  if (answer.status() != 200) {
    auto retry_after = retry_after_header(answer);
    auto body = co_await net::read_body(answer, kMaxCallBody);
    log::info(log::kCoachTarget, "coach ask refused", {{"status", answer.status()}});
    // An unreadable error body counts as empty, so the code then comes from the status.
    co_return std::unexpected(coach_error(answer.status(), body.value_or(std::string()), retry_after));
  }
  co_await relay_stream(answer, *on_event);
  // Null also follows a stream that broke off; the page learns of that from the "dropped" event.
  co_return json::Json(nullptr);
}

}  // namespace tvl::coach
