#pragma once
// The thread of one HTTP client: curl's multi handle, the transfers it runs, their deadlines and
// their asynchronous bodies; and the caller's wait on one of them. Internal to the client.
#include <curl/curl.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/http_transfer.hpp"

namespace tvl::net::transfers {

class Driver : public std::enable_shared_from_this<Driver> {
 public:
  explicit Driver(ClientOptions options);
  ~Driver();

  const ClientOptions& options() const { return options_; }

  // Runs `fn` on the driver thread.
  void post(std::function<void()> fn);

  void add(std::shared_ptr<Transfer> t);
  void cancel(std::shared_ptr<Transfer> t);
  void resume_recv(std::shared_ptr<Transfer> t);
  // Asks the caller's executor for the next chunk of an asynchronous body.
  void fetch_chunk(std::shared_ptr<Transfer> t);

 private:
  void loop();
  void take_chunk(std::shared_ptr<Transfer> t, std::expected<std::string, std::string> r);
  void start(std::shared_ptr<Transfer> t);
  // Ends a transfer (removing it closes an unfinished connection) and wakes its caller.
  void finish(std::shared_ptr<Transfer> t, CURLcode code);

  ClientOptions options_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex m_;
  std::vector<std::function<void()>> commands_;
  bool stopping_ = false;
  std::map<CURL*, std::unique_ptr<Slot>> slots_;
};

// Suspends the caller until `ready(t)` holds (asked under the transfer's lock); cancelling the
// caller cancels the transfer.
runtime::Task<void> wait_for(std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> t,
                             bool (*ready)(const Transfer&));

}  // namespace tvl::net::transfers
