#pragma once
// One request of the HTTP client in flight: the record the driver thread and the waiting caller
// share, and the curl handle that carries it (its options, the callbacks that move its bytes and
// its outcome as an Error). Internal to the client.
#include <curl/curl.h>

#include <atomic>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/http.hpp"

namespace tvl::net::transfers {

using Clock = std::chrono::steady_clock;
using Waker = std::move_only_function<void(boost::system::error_code)>;

// Fields below `m` are shared between the driver thread and the caller; the rest belong to the
// driver thread.
struct Transfer {
  Request request;
  bool streaming = false;
  runtime::Executor caller;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::size_t body_pos = 0;
  std::optional<std::string> body_error;
  std::uint64_t received = 0;  // answer body bytes taken so far
  bool too_large = false;      // the answer went past `request.max_body`
  std::string chunk;  // the current chunk of an asynchronous body
  std::size_t chunk_pos = 0;
  bool chunk_end = false;
  bool send_paused = false;
  bool recv_paused = false;
  Clock::time_point deadline;
  std::atomic<bool> cancel{false};
  std::shared_ptr<boost::asio::cancellation_signal> chunk_cancel;  // touched on `caller` only

  std::mutex m;
  int status = 0;
  Headers headers;
  bool headers_done = false;
  std::string body;  // whole answer, or the unread part of a streamed one
  bool finished = false;
  std::optional<Error> error;
  bool asio_cancelled = false;
  bool awaiting_chunk = false;
  Waker waker;
  bool counted = false;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  // Counts this transfer with the blocking work in flight while a caller waits on the driver
  // (not while the driver waits on the caller's body), so test loops know a completion is due.
  void recount_locked() {
    bool want = static_cast<bool>(waker) && (!awaiting_chunk || asio_cancelled);
    if (want != counted) {
      counted = want;
      runtime::detail::in_flight_add(want ? 1 : -1);
    }
  }
  void wake_locked(boost::system::error_code ec = {}) {
    if (!waker) return;
    auto w = std::move(waker);
    waker = nullptr;
    w(ec);
    recount_locked();
  }
};

class Driver;

// Everything the curl callbacks reach: the transfer and its driver.
struct Slot {
  Driver* driver;
  std::shared_ptr<Transfer> t;
};

// Address, protocols, deadlines, callbacks, trust, method, body and headers of the transfer's
// handle `e`; no redirect is followed and loopback addresses never go through a proxy.
void set_up_handle(CURL* e, Transfer& t, Slot* slot, const ClientOptions& options);

// The transfer's end by curl's `code` as the client's error, its address left out.
Error transfer_error(const Transfer& t, CURLcode code);

}  // namespace tvl::net::transfers
