#include "net/http.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/thread.hpp"
#include "text/ascii.hpp"

namespace tvl::net {

namespace asio = boost::asio;
using runtime::Task;

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (text::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::string Error::text() const {
  switch (kind) {
    case Kind::BadUrl: return "invalid address: " + detail;
    case Kind::Refused: return "nothing is listening (connection refused)";
    case Kind::Timeout: return "request timed out";
    case Kind::Tls: return "TLS failure: " + detail;
    case Kind::Cancelled: return "request cancelled";
    case Kind::Body: return "request body failed: " + detail;
    case Kind::TooLarge: return "answer too large: " + detail;
    case Kind::Transport: break;
  }
  return "connection failed: " + detail;
}

Error Error::too_large(std::uint64_t limit) { return {Kind::TooLarge, "more than " + std::to_string(limit) + " bytes"}; }

namespace {

using Clock = std::chrono::steady_clock;
using Waker = std::move_only_function<void(boost::system::error_code)>;

// Answer bytes an open stream holds before the transfer pauses until the reader catches up.
constexpr std::size_t stream_buffer_limit = 256 * 1024;

void curl_global() {
  static const bool once = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)once;
}

// One request in flight. Fields below `m` are shared between the driver thread and the caller;
// the rest belong to the driver thread.
struct Transfer {
  Request request;
  Trust::Mode trust_mode = Trust::Mode::System;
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
  std::shared_ptr<asio::cancellation_signal> chunk_cancel;  // touched on `caller` only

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

// The descriptors this process has open, in ascending order.
std::vector<int> open_descriptors() {
  std::vector<int> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(dir)) out.push_back(std::atoi(e->d_name));
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

// Everything the curl callbacks reach: the transfer and its driver.
struct Slot {
  Driver* driver;
  std::shared_ptr<Transfer> t;
};

class Driver : public std::enable_shared_from_this<Driver> {
 public:
  explicit Driver(ClientOptions options) : options_(std::move(options)) {
    curl_global();
    const auto before = open_descriptors();
    multi_ = curl_multi_init();
    // The multi handle's wake-up socket pair comes without close-on-exec; every descriptor that
    // appeared meanwhile gets it (one another thread opened then should have it anyway).
    for (int fd : open_descriptors())
      if (!std::binary_search(before.begin(), before.end(), fd)) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    thread_ = runtime::start_thread("http client", [this] { loop(); });
  }
  ~Driver() {
    post([this] { stopping_ = true; });
    thread_.join();
    curl_multi_cleanup(multi_);
  }

  const ClientOptions& options() const { return options_; }

  // Runs `fn` on the driver thread.
  void post(std::function<void()> fn) {
    {
      std::lock_guard lk(m_);
      commands_.push_back(std::move(fn));
    }
    curl_multi_wakeup(multi_);
  }

  void add(std::shared_ptr<Transfer> t) {
    post([this, t] { start(t); });
  }
  void cancel(std::shared_ptr<Transfer> t) {
    t->cancel = true;
    post([this, t] {
      if (auto it = slots_.find(t->easy); t->easy && it != slots_.end()) finish(t, CURLE_ABORTED_BY_CALLBACK);
    });
  }
  void resume_recv(std::shared_ptr<Transfer> t) {
    post([this, t] {
      if (!t->easy || !t->recv_paused || !slots_.contains(t->easy)) return;
      t->recv_paused = false;
      curl_easy_pause(t->easy, t->send_paused ? CURLPAUSE_SEND : CURLPAUSE_CONT);
    });
  }
  void resume_send(std::shared_ptr<Transfer> t) {
    post([this, t] {
      if (!t->easy || !t->send_paused || !slots_.contains(t->easy)) return;
      t->send_paused = false;
      curl_easy_pause(t->easy, t->recv_paused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
    });
  }

 private:
  void loop() {
    for (;;) {
      std::vector<std::function<void()>> cmds;
      {
        std::lock_guard lk(m_);
        cmds.swap(commands_);
      }
      for (auto& c : cmds) c();
      if (stopping_) break;
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = slots_.find(msg->easy_handle);
        if (it == slots_.end()) continue;
        auto t = it->second->t;
        finish(t, msg->data.result);
      }
      auto now = Clock::now();
      // With nothing in flight the thread sleeps until `post` wakes it; curl shortens the wait to
      // its own timers while transfers run.
      std::chrono::milliseconds wait = slots_.empty() ? std::chrono::seconds(30) : std::chrono::seconds(1);
      std::vector<std::shared_ptr<Transfer>> late;
      for (auto& [easy, slot] : slots_) {
        if (slot->t->deadline <= now) late.push_back(slot->t);
        else
          wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(slot->t->deadline - now));
      }
      for (auto& t : late) finish(t, CURLE_OPERATION_TIMEDOUT);
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<long>(wait.count(), 1)), nullptr);
    }
    std::vector<std::shared_ptr<Transfer>> rest;
    for (auto& [easy, slot] : slots_) rest.push_back(slot->t);
    for (auto& t : rest) {
      t->cancel = true;
      finish(t, CURLE_ABORTED_BY_CALLBACK);
    }
  }

  // Every connection's socket is close-on-exec: curl's own opens it without the flag.
  static curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
    auto& t = *static_cast<Slot*>(user)->t;
    std::size_t len = size * n;
    if (t.request.max_body && t.received + len > *t.request.max_body) {
      t.too_large = true;
      return 0;  // curl ends the transfer here
    }
    std::lock_guard lk(t.m);
    if (t.streaming && t.body.size() >= stream_buffer_limit) {
      t.recv_paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t.received += len;
    t.body.append(data, len);
    if (t.streaming) t.wake_locked();
    return len;
  }

  // An announced length above the request's `max_body`.
  static bool announced_too_large(const Transfer& t, const Header& h) {
    if (!t.request.max_body || find_header({h}, "content-length") == std::nullopt) return false;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), n);
    return ec == std::errc() && end == h.value.data() + h.value.size() && n > *t.request.max_body;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto& t = *static_cast<Slot*>(user)->t;
    std::size_t len = size * n;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::lock_guard lk(t.m);
    if (line.starts_with("HTTP/")) {
      t.headers.clear();
    } else if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {
        t.status = static_cast<int>(code);
        t.headers_done = true;
        if (t.streaming) t.wake_locked();
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      t.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
      if (announced_too_large(t, t.headers.back())) {
        t.too_large = true;
        return 0;  // refused before a byte of the body is read
      }
    }
    return len;
  }

  static std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
    auto* slot = static_cast<Slot*>(user);
    auto& t = *slot->t;
    std::size_t room = size * n;
    if (t.cancel) return CURL_READFUNC_ABORT;
    if (t.request.chunks) {
      if (t.chunk_pos < t.chunk.size()) {
        std::size_t k = std::min(room, t.chunk.size() - t.chunk_pos);
        std::memcpy(buffer, t.chunk.data() + t.chunk_pos, k);
        t.chunk_pos += k;
        return k;
      }
      if (t.chunk_end) return 0;
      slot->driver->fetch_chunk(slot->t);
      t.send_paused = true;
      return CURL_READFUNC_PAUSE;
    }
    if (t.request.producer) {
      auto r = t.request.producer(std::span<char>(buffer, room));
      if (!r) {
        t.body_error = r.error();
        return CURL_READFUNC_ABORT;
      }
      return std::min(*r, room);
    }
    std::size_t k = std::min(room, t.request.body.size() - t.body_pos);
    std::memcpy(buffer, t.request.body.data() + t.body_pos, k);
    t.body_pos += k;
    return k;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Slot*>(user)->t->cancel ? 1 : 0;
  }

  static CURLcode on_ssl_ctx(CURL*, void* ctx, void*) {
    // The pinned roots of local peers are old (RSA with SHA-1); they are trusted only for 127.0.0.1.
    SSL_CTX_set_security_level(static_cast<SSL_CTX*>(ctx), 0);
    return CURLE_OK;
  }

  // Asks the caller's executor for the next chunk of an asynchronous body.
  void fetch_chunk(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lk(t->m);
      t->awaiting_chunk = true;
    }
    // Started on the caller's executor, where its cancellation signal lives; posted before the
    // count drops, so a test loop sees the work.
    asio::post(t->caller, [weak = weak_from_this(), t, ex = t->caller] {
      auto signal = std::make_shared<asio::cancellation_signal>();
      t->chunk_cancel = signal;
      auto source = [](std::shared_ptr<Transfer> t) -> Task<std::expected<std::string, std::string>> {
        auto r = co_await t->request.chunks();
        co_return r;
      };
      auto done = [weak, t, signal](std::exception_ptr e, std::expected<std::string, std::string> r) {
        if (t->chunk_cancel == signal) t->chunk_cancel.reset();
        {
          std::lock_guard lk(t->m);
          t->awaiting_chunk = false;
          t->recount_locked();
        }
        if (e) r = std::unexpected(std::string("body source stopped"));
        auto self = weak.lock();
        if (!self) return;
        self->post([self = self.get(), t, r = std::move(r)] { self->take_chunk(t, std::move(r)); });
      };
      asio::co_spawn(ex, source(t), asio::bind_cancellation_slot(signal->slot(), std::move(done)));
    });
    std::lock_guard lk(t->m);
    t->recount_locked();
  }

  void take_chunk(std::shared_ptr<Transfer> t, std::expected<std::string, std::string> r) {
    if (!t->easy || !slots_.contains(t->easy)) return;
    if (!r) {
      t->body_error = r.error();
      finish(t, CURLE_ABORTED_BY_CALLBACK);
      return;
    }
    t->chunk = std::move(*r);
    t->chunk_pos = 0;
    t->chunk_end = t->chunk.empty();
    t->send_paused = false;
    curl_easy_pause(t->easy, t->recv_paused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
  }

  void start(std::shared_ptr<Transfer> t) {
    CURL* e = curl_easy_init();
    t->easy = e;
    auto slot = std::make_unique<Slot>(Slot{this, t});
    set_transfer(e, *t, slot.get());
    set_trust(e);
    set_method_and_body(e, *t, slot.get());
    set_headers(e, *t);
    slots_.emplace(e, std::move(slot));
    if (t->cancel) {
      finish(t, CURLE_ABORTED_BY_CALLBACK);
      return;
    }
    curl_multi_add_handle(multi_, e);
  }

  // Address, protocols, timeouts, callbacks and peer verification of one transfer; no redirect
  // is followed and loopback addresses never go through a proxy.
  void set_transfer(CURL* e, Transfer& transfer, Slot* slot) {
    auto* t = &transfer;
    const auto& r = t->request;
    auto connect = r.connect_timeout.value_or(options_.connect_timeout);
    auto timeout = r.timeout.value_or(options_.timeout);
    t->deadline = Clock::now() + timeout;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Driver::open_socket);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (auto stall = r.stall ? r.stall : options_.stall) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(stall->bytes_per_s));
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall->time.count()));
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
    curl_easy_setopt(e, CURLOPT_PRIVATE, slot);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Driver::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, slot);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Driver::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, slot);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Driver::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, slot);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
  }

  // The roots the peer's certificate must chain to: the system's, our own, or pinned ones only.
  void set_trust(CURL* e) {
    const auto& trust = options_.trust;
    if (trust.mode != Trust::Mode::System) {
      curl_blob blob{const_cast<char*>(trust.roots_pem.data()), trust.roots_pem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (trust.mode == Trust::Mode::Pinned) {
      curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Driver::on_ssl_ctx);
    }
  }

  // The method, and the body read through the read callback with its size when known.
  void set_method_and_body(CURL* e, Transfer& transfer, Slot* slot) {
    auto* t = &transfer;
    const auto& r = t->request;
    bool has_body = r.chunks || r.producer || !r.body.empty() || r.body_size || r.method == "POST" ||
                    r.method == "PUT" || r.method == "PATCH";
    if (has_body) {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Driver::on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, slot);
      curl_off_t size = -1;
      if (r.chunks || r.producer) {
        if (r.body_size) size = static_cast<curl_off_t>(*r.body_size);
      } else {
        size = static_cast<curl_off_t>(r.body.size());
      }
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, size);
      t->header_list = curl_slist_append(t->header_list, "Expect:");
    } else if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    }
    if (r.method != "GET" && r.method != "HEAD" && !(has_body && r.method == "PUT"))
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  void set_headers(CURL* e, Transfer& transfer) {
    auto* t = &transfer;
    const auto& r = t->request;
    for (const auto& h : r.headers) {
      auto line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      t->header_list = curl_slist_append(t->header_list, line.c_str());
    }
    if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  }

  Error classify(Transfer& t, CURLcode code) {
    std::string detail = t.error_buffer[0] ? std::string(t.error_buffer) : curl_easy_strerror(code);
    // The address (with its query, which may carry a signature) never reaches an error text.
    if (auto at = detail.find(t.request.url); !t.request.url.empty() && at != std::string::npos)
      detail.erase(at, t.request.url.size());
    using K = Error::Kind;
    if (t.body_error) return {K::Body, *t.body_error};
    if (t.too_large) return Error::too_large(*t.request.max_body);
    if (t.cancel) return {K::Cancelled, "cancelled"};
    switch (code) {
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT: return {K::BadUrl, detail};
      case CURLE_COULDNT_CONNECT: return {K::Refused, detail};
      case CURLE_OPERATION_TIMEDOUT: return {K::Timeout, detail};
      case CURLE_READ_ERROR: return {K::Body, detail};
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_SSL_SHUTDOWN_FAILED:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_USE_SSL_FAILED: return {K::Tls, detail};
      default: return {K::Transport, detail};
    }
  }

  // Ends a transfer (removing it closes an unfinished connection) and wakes its caller.
  void finish(std::shared_ptr<Transfer> t, CURLcode code) {
    auto it = slots_.find(t->easy);
    if (it == slots_.end()) return;
    curl_multi_remove_handle(multi_, t->easy);
    std::optional<Error> error;
    if (code != CURLE_OK) error = classify(*t, code);
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(t->easy);
    slots_.erase(it);
    t->easy = nullptr;
    if (t->request.chunks) {
      // A body source still waiting (a paced wait) is cancelled where it runs.
      asio::post(t->caller, [t] {
        if (auto s = std::exchange(t->chunk_cancel, nullptr)) s->emit(asio::cancellation_type::terminal);
      });
    }
    std::lock_guard lk(t->m);
    if (!t->headers_done && status >= 200) t->status = static_cast<int>(status);
    t->finished = true;
    t->error = std::move(error);
    t->wake_locked(t->asio_cancelled ? boost::system::error_code(asio::error::operation_aborted)
                                     : boost::system::error_code());
    // A finished transfer may outlive the caller's executor (a stream dropped at the end of a test).
    t->caller = runtime::Executor();
  }

  ClientOptions options_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex m_;
  std::vector<std::function<void()>> commands_;
  bool stopping_ = false;
  std::map<CURL*, std::unique_ptr<Slot>> slots_;
};

// Suspends the caller until `ready(t)` holds; cancelling the caller cancels the transfer.
template <class Ready>
Task<void> wait_for(std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> t, Ready ready) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [](auto handler, std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> t, Ready ready) {
        auto ex = asio::get_associated_executor(handler, t->caller);
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::lock_guard lk(t->m);
        if (ready(*t)) {
          asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code()); });
          return;
        }
        if (slot.is_connected()) {
          slot.assign([driver, t](asio::cancellation_type) {
            {
              std::lock_guard lk(t->m);
              t->asio_cancelled = true;
              t->recount_locked();
            }
            driver->cancel(t);
          });
        }
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        t->waker = [ex, shared](boost::system::error_code ec) {
          asio::post(ex, [shared, ec] {
            asio::get_associated_cancellation_slot(*shared).clear();
            std::move (*shared)(ec);
          });
        };
        t->recount_locked();
      },
      asio::use_awaitable, driver, t, ready);
}

class Stream final : public ResponseStream {
 public:
  Stream(std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> t)
      : driver_(std::move(driver)), t_(std::move(t)) {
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
    co_await wait_for(driver_, t_, [](Transfer& t) { return !t.body.empty() || t.finished; });
    std::expected<std::optional<std::string>, Error> out;
    bool resume = false;
    {
      std::lock_guard lk(t_->m);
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

std::optional<Error> check_url(const std::string& url, const Trust& trust) {
  CURLU* u = curl_url();
  auto rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  std::optional<Error> out;
  if (rc != CURLUE_OK) {
    out = Error{Error::Kind::BadUrl, curl_url_strerror(rc)};
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    std::string s = scheme ? scheme : "";
    std::string h = host ? host : "";
    if (s != "http" && s != "https") out = Error{Error::Kind::BadUrl, "not an http(s) address"};
    else if (trust.mode == Trust::Mode::Pinned && h != "127.0.0.1")
      out = Error{Error::Kind::BadUrl, "a pinned client reaches only 127.0.0.1"};
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

struct HttpClient::Impl {
  std::shared_ptr<Driver> driver;
};

HttpClient::HttpClient(ClientOptions options)
    : impl_(std::make_shared<Impl>(Impl{std::make_shared<Driver>(std::move(options))})) {}

HttpClient::~HttpClient() = default;

const ClientOptions& HttpClient::options() const { return impl_->driver->options(); }

namespace {

Task<std::expected<std::shared_ptr<Transfer>, Error>> begin(std::shared_ptr<Driver> driver, Request request,
                                                             bool streaming) {
  if (auto bad = check_url(request.url, driver->options().trust)) co_return std::unexpected(*bad);
  auto t = std::make_shared<Transfer>();
  t->request = std::move(request);
  t->streaming = streaming;
  t->caller = co_await asio::this_coro::executor;
  driver->add(t);
  co_return t;
}

}  // namespace

Task<std::expected<Response, Error>> HttpClient::send(Request request) {
  auto driver = impl_->driver;
  auto begun = co_await begin(driver, std::move(request), false);
  if (!begun) co_return std::unexpected(begun.error());
  auto t = *begun;
  co_await wait_for(driver, t, [](Transfer& t) { return t.finished; });
  std::lock_guard lk(t->m);
  if (t->error) co_return std::unexpected(*t->error);
  Response r;
  r.status = t->status;
  r.headers = std::move(t->headers);
  r.body = std::move(t->body);
  co_return r;
}

Task<std::expected<std::unique_ptr<ResponseStream>, Error>> HttpClient::open(Request request) {
  auto driver = impl_->driver;
  auto begun = co_await begin(driver, std::move(request), true);
  if (!begun) co_return std::unexpected(begun.error());
  auto t = *begun;
  co_await wait_for(driver, t, [](Transfer& t) { return t.headers_done || t.finished; });
  {
    std::lock_guard lk(t->m);
    if (!t->headers_done && t->error) co_return std::unexpected(*t->error);
  }
  co_return std::make_unique<Stream>(driver, t);
}

}  // namespace tvl::net
