#pragma once
// An answer stream made of the chunks a test gives, for readers of a streamed body.
#include <deque>
#include <string>
#include <vector>

#include "net/http.hpp"

namespace tvl::test {

// An answer whose body chunks are given; `fail_at_end` ends it with a transport error instead of
// the body's end.
class ScriptedStream final : public net::ResponseStream {
 public:
  explicit ScriptedStream(std::vector<std::string> chunks, bool fail_at_end = false)
      : chunks_(chunks.begin(), chunks.end()), fail_at_end_(fail_at_end) {}
  int status() const override { return 200; }
  const net::Headers& headers() const override { return headers_; }
  runtime::Task<std::expected<std::optional<std::string>, net::Error>> next() override {
    ++reads;
    if (chunks_.empty()) {
      if (fail_at_end_) co_return std::unexpected(net::Error{net::Error::Kind::Transport, "reset"});
      co_return std::optional<std::string>();
    }
    auto c = std::move(chunks_.front());
    chunks_.pop_front();
    co_return std::optional<std::string>(std::move(c));
  }
  int reads = 0;

 private:
  std::deque<std::string> chunks_;
  bool fail_at_end_;
  net::Headers headers_;
};

}  // namespace tvl::test
