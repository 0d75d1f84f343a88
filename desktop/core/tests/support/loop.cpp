/*
 * Drives an io_context by hand against a manual clock: settling runs what is ready, and advancing
 * moves the clock from deadline to deadline, settling after each.
 */
#include "support/loop.hpp"

#include <thread>

namespace tvl::test {

void Loop::settle() {
  for (;;) {
    // An io_context that ran out of work stays stopped, and poll would then return 0 without
    // running anything.
    ctx.restart();
    auto ran = ctx.poll();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    if (ran > 0) continue;
    if (runtime::blocking_in_flight() == 0) {
      // The last blocking job may have posted its completion after the poll above and before the
      // count was read, so only a second empty poll ends the loop.
      ctx.restart();
      if (ctx.poll() == 0) return;
      continue;
    }
    // Work is running on the blocking pool; its completion arrives as a handler.
    std::this_thread::yield();
  }
}

bool Loop::wait_outside() {
  ctx.restart();
  if (ctx.run_one_for(std::chrono::seconds(5)) == 0) return false;
  settle();
  return true;
}

void Loop::advance(runtime::Duration d) {
  auto end = clock.steady() + d;
  settle();
  for (;;) {
    auto next = clock.next_deadline();
    if (!next || *next > end) break;
    clock.advance(std::max(*next - clock.steady(), runtime::Duration::zero()));
    settle();
  }
  clock.advance(end - clock.steady());
  settle();
}

void Loop::run(runtime::Task<void> task, runtime::Duration limit) {
  bool finished = false;
  std::exception_ptr error;
  asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e) {
    finished = true;
    error = e;
  });
  drive_until([&] { return finished; }, limit);
  if (error) std::rethrow_exception(error);
}

}  // namespace tvl::test
