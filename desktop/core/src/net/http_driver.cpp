/*
 * Runs the transfers of one client on a single thread that owns curl's multi handle and the slot
 * map. Other threads reach that state only by queueing commands through post, which wakes the
 * loop. Each round runs the queued commands, lets curl work, ends completed and overdue transfers,
 * then sleeps until curl, a deadline or a new command needs it. Transfers end in finish, which
 * records the outcome and wakes the coroutine suspended in wait_for.
 */
#include "net/http_driver.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <cstdlib>

#include "runtime/thread.hpp"

namespace tvl::net::transfers {

namespace asio = boost::asio;
using runtime::Task;

namespace {

void curl_global() {
  // A function-local static is initialised once even when several threads build their first client
  // together.
  static const bool once = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)once;
}

// The descriptors this process has open, in ascending order.
std::vector<int> open_descriptors() {
  std::vector<int> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(dir)) out.push_back(std::atoi(e->d_name));
  ::closedir(dir);
  // The constructor looks descriptors up with binary_search, which needs them in order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Driver::Driver(ClientOptions options) : options_(std::move(options)) {
  curl_global();
  const auto before = open_descriptors();
  multi_ = curl_multi_init();
  // The multi handle's wake-up socket pair comes without close-on-exec; every descriptor that
  // appeared meanwhile gets it (one another thread opened then should have it anyway).
  for (int fd : open_descriptors())
    if (!std::binary_search(before.begin(), before.end(), fd)) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Started last, in the body, because the loop uses multi_ and members declared after thread_.
  thread_ = runtime::start_thread("tvl-http-client", [this] { loop(); });
}

Driver::~Driver() {
  // The flag is set by a command, so only the driver thread touches it and it needs no lock. The
  // join comes before the cleanup because the loop still uses multi_ to end the transfers that are
  // left.
  post([this] { stopping_ = true; });
  thread_.join();
  curl_multi_cleanup(multi_);
}

void Driver::post(std::function<void()> fn) {
  {
    std::lock_guard lk(m_);
    commands_.push_back(std::move(fn));
  }
  // One of the few curl calls allowed from another thread while the loop is inside the multi
  // handle. It also makes a poll that has not begun yet return at once, so no command is slept
  // over.
  curl_multi_wakeup(multi_);
}

void Driver::add(std::shared_ptr<Transfer> t) {
  post([this, t] { start(t); });
}

void Driver::cancel(std::shared_ptr<Transfer> t) {
  // Set before the command runs, so curl's callbacks can abort early. If the transfer has not
  // started yet, its queued start sees the flag and ends it there.
  t->cancel = true;
  post([this, t] {
    if (auto it = slots_.find(t->easy); t->easy && it != slots_.end()) finish(t, CURLE_ABORTED_BY_CALLBACK);
  });
}

void Driver::resume_recv(std::shared_ptr<Transfer> t) {
  post([this, t] {
    if (!t->easy || !t->recv_paused || !slots_.contains(t->easy)) return;
    t->recv_paused = false;
    // The call sets both directions at once, so a send side still waiting for a chunk must be
    // named again or it would be resumed too.
    curl_easy_pause(t->easy, t->send_paused ? CURLPAUSE_SEND : CURLPAUSE_CONT);
  });
}

void Driver::loop() {
  for (;;) {
    std::vector<std::function<void()>> cmds;
    {
      std::lock_guard lk(m_);
      // Commands run outside the lock, so other threads can post meanwhile; what they add waits
      // for the next round.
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
      // The result is read before finish removes the handle, since msg does not outlive that
      // removal.
      finish(t, msg->data.result);
    }
    auto now = Clock::now();
    // With nothing in flight the thread sleeps until `post` wakes it; curl shortens the wait to
    // its own timers while transfers run.
    std::chrono::milliseconds wait = slots_.empty() ? std::chrono::seconds(30) : std::chrono::seconds(1);
    // Collected first and ended afterwards, because finish erases from slots_ and would upset the
    // iteration. Waits are rounded up: a deadline 0.4 ms away gives 1 ms, so the thread does not
    // wake just short of it and spin.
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

// Called from the read callback on the driver thread. The source runs as a coroutine on the
// caller's executor, and its result comes back as a command that calls take_chunk.
void Driver::fetch_chunk(std::shared_ptr<Transfer> t) {
  {
    std::lock_guard lk(t->m);
    t->awaiting_chunk = true;
  }
  // Started on the caller's executor, where its cancellation signal lives; posted before the
  // count drops, so a test loop sees the work.
  asio::post(t->caller, [weak = weak_from_this(), t, ex = t->caller] {
    // Made, dropped and emitted on the caller's executor; finish posts its emit there for that
    // reason.
    auto signal = std::make_shared<asio::cancellation_signal>();
    t->chunk_cancel = signal;
    // The transfer is passed as a parameter so that the coroutine's frame owns it; a capture would
    // go away with this lambda while the source still waits.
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
      // A waiting source does not keep the driver alive. The queued command takes a plain pointer,
      // since it runs on the driver's own thread, which the destructor joins; a shared one there
      // could leave that thread to join itself.
      auto self = weak.lock();
      if (!self) return;
      self->post([self = self.get(), t, r = std::move(r)] { self->take_chunk(t, std::move(r)); });
    };
    asio::co_spawn(ex, source(t), asio::bind_cancellation_slot(signal->slot(), std::move(done)));
  });
  std::lock_guard lk(t->m);
  t->recount_locked();
}

void Driver::take_chunk(std::shared_ptr<Transfer> t, std::expected<std::string, std::string> r) {
  // The transfer may have ended while the source was working, and its chunk is then dropped.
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

void Driver::start(std::shared_ptr<Transfer> t) {
  CURL* e = curl_easy_init();
  t->easy = e;
  // curl's callbacks keep the slot's raw address, so it lives on the heap, where moving the
  // pointer into the map does not move it.
  auto slot = std::make_unique<Slot>(Slot{this, t});
  set_up_handle(e, *t, slot.get(), options_);
  slots_.emplace(e, std::move(slot));
  // Checked after the slot is stored, because finish does nothing for a transfer without one.
  if (t->cancel) {
    finish(t, CURLE_ABORTED_BY_CALLBACK);
    return;
  }
  curl_multi_add_handle(multi_, e);
}

// Ends a transfer once: a second call finds no slot and returns. The error and status are taken
// while the handle exists, and the slot goes after the handle whose callbacks point to it.
void Driver::finish(std::shared_ptr<Transfer> t, CURLcode code) {
  auto it = slots_.find(t->easy);
  if (it == slots_.end()) return;
  curl_multi_remove_handle(multi_, t->easy);
  std::optional<Error> error;
  if (code != CURLE_OK) error = transfer_error(*t, code);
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
  // A caller that was itself cancelled resumes with operation_aborted. Any other outcome resumes
  // it normally, and it then looks at the transfer's error.
  t->wake_locked(t->asio_cancelled ? boost::system::error_code(asio::error::operation_aborted)
                                   : boost::system::error_code());
  // A finished transfer may outlive the caller's executor (a stream dropped at the end of a test).
  t->caller = runtime::Executor();
}

// The condition is tested and the waker stored under one lock, the same that finish holds when it
// wakes, so a change cannot slip in between and be missed.
Task<void> wait_for(std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> t, bool (*ready)(const Transfer&)) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [](auto handler, std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> t,
         bool (*ready)(const Transfer&)) {
        auto ex = asio::get_associated_executor(handler, t->caller);
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::lock_guard lk(t->m);
        if (ready(*t)) {
          // Posted even when nothing has to be awaited, so that the caller is not resumed inside
          // the initiation with the lock held.
          asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code()); });
          return;
        }
        if (slot.is_connected()) {
          // Cancelling only asks the driver to end the transfer; the coroutine resumes when the
          // waker is called.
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
            // Cleared before the caller resumes, so a later cancellation cannot reach this
            // completed wait.
            asio::get_associated_cancellation_slot(*shared).clear();
            std::move (*shared)(ec);
          });
        };
        t->recount_locked();
      },
      asio::use_awaitable, driver, t, ready);
}

}  // namespace tvl::net::transfers
