// The coach's streamed answer: the site's server-sent events, arriving in pieces, relayed to the
// page's channel.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "coach/stream.hpp"
#include "targets.hpp"

namespace tvl::fuzz {

namespace {

// Largest piece of the answer's body handed over at once.
constexpr std::size_t kLargestPiece = 16'384;

class PiecesStream final : public net::ResponseStream {
 public:
  explicit PiecesStream(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}
  int status() const override { return 200; }
  const net::Headers& headers() const override { return headers_; }
  runtime::Task<std::expected<std::optional<std::string>, net::Error>> next() override {
    if (next_ == pieces_.size()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(std::string(pieces_[next_++]));
  }

 private:
  std::vector<std::string_view> pieces_;
  std::size_t next_ = 0;
  net::Headers headers_;
};

// The page's end of the channel.
class PageChannel final : public shell::Channel {
 public:
  std::expected<void, shell::ShellError> send(const json::Json& message) override {
    messages.push_back(message);
    return {};
  }
  std::vector<json::Json> messages;
};

std::vector<coach::StreamRecord> records_of(const std::vector<std::string_view>& parts) {
  coach::StreamBuffer buffer;
  std::vector<coach::StreamRecord> out;
  for (auto part : parts)
    for (auto& r : coach::parse_stream_events(buffer, part)) out.push_back(std::move(r));
  return out;
}

void fuzz_coach(std::string_view input) {
  auto parts = pieces(input, kLargestPiece);
  PageChannel page;
  {
    PiecesStream answer(parts);
    boost::asio::io_context io;
    boost::asio::co_spawn(io, coach::relay_stream(answer, page), boost::asio::detached);
    io.run();
  }
  // However the bytes arrive, the same records come out; the page gets each of them as its event,
  // and a stream without "done" ends with "dropped".
  const auto records = records_of(parts);
  check(records == records_of({input}), "the events depend on how the bytes arrive");
  if (input.size() > coach::kMaxPendingRecord) return;  // the relay may stop before the end
  std::vector<json::Json> expected;
  bool done = false;
  for (const auto& r : records) {
    expected.push_back(coach::coach_event(r));
    done = done || r.event == "done";
  }
  if (!done) expected.push_back(coach::dropped_event());
  check(page.messages == expected, "the page did not get the stream's events");
}

}  // namespace

std::vector<Target> coach_targets() {
  return {{"coach", fuzz_coach,
           {"\n", "\r\n", "\n\n", "\r\n\r\n", "\r", ":", ": ", "data: ", "data:", "event: ", "event: done",
            "event: delta", "id: ", "retry: ", "{\"text\":\"", "\"}", "\xC3\xA1", "\xFF"}}};
}

}  // namespace tvl::fuzz
