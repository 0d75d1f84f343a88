#include "runtime/periodic.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace tvl::runtime::detail {

void log_failed_pass(const Periodic& how, std::exception_ptr e) {
  log::emit(how.level, how.target, how.failed, {{"error", describe(e)}});
}

Task<bool> wait_or_wake(Clock& clock, Duration wait, Notify* wake) {
  using namespace asio::experimental::awaitable_operators;
  // No wait at all: the pass runs at once, woken only by a wake already stored.
  if (wait <= Duration::zero()) co_return wake && wake->try_take();
  if (!wake) {
    co_await clock.sleep_for(wait);
    co_return false;
  }
  auto ended = co_await (wake->wait() || clock.sleep_for(wait));
  co_return ended.index() == 0;
}

}  // namespace tvl::runtime::detail
