/*
 * Hands an opened answer to its reader. Each next() waits for bytes or the end, takes what the
 * driver thread has buffered, and asks it to go on if the transfer had paused on a full buffer.
 */
#include "net/http_stream.hpp"

#include <utility>

namespace tvl::net::transfers {

using runtime::Task;

namespace {

class Stream final : public ResponseStream {
 public:
  Stream(std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> t)
      : driver_(std::move(driver)), t_(std::move(t)) {
    // Status and headers are copied once under the lock, so their getters need none while the
    // driver thread goes on writing.
    std::lock_guard lk(t_->m);
    status_ = t_->status;
    headers_ = t_->headers;
  }
  ~Stream() override {
    bool done;
    {
      std::lock_guard lk(t_->m);
      done = t_->finished;
    }
    if (!done) driver_->cancel(t_);
  }
  int status() const override { return status_; }
  const Headers& headers() const override { return headers_; }

  Task<std::expected<std::optional<std::string>, Error>> next() override {
    co_await wait_for(driver_, t_, [](const Transfer& t) { return !t.body.empty() || t.finished; });
    std::expected<std::optional<std::string>, Error> out;
    bool resume = false;
    {
      std::lock_guard lk(t_->m);
      // Bytes come before the error, so a reader gets what arrived ahead of a failure. All that is
      // buffered goes out as one chunk, which may join several writes of curl's.
      if (!t_->body.empty()) {
        out = std::optional<std::string>(std::exchange(t_->body, {}));
        resume = !t_->finished;
      } else if (t_->error) {
        out = std::unexpected(*t_->error);
      } else {
        out = std::optional<std::string>();
      }
    }
    if (resume) driver_->resume_recv(t_);
    co_return out;
  }

 private:
  std::shared_ptr<Driver> driver_;
  std::shared_ptr<Transfer> t_;
  int status_ = 0;
  Headers headers_;
};

}  // namespace

std::unique_ptr<ResponseStream> answer_stream(std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> t) {
  return std::make_unique<Stream>(std::move(driver), std::move(t));
}

}  // namespace tvl::net::transfers
