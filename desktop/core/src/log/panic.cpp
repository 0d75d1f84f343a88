/*
 * Makes the reason for a termination the last event logged before the process aborts.
 */
#include "log/panic.hpp"

#include <cstdlib>
#include <exception>
#include <string>

#include "log/log.hpp"
#include "log/targets.hpp"

namespace tvl::log {

namespace {

[[noreturn]] void on_terminate() {
  std::string text = "terminate called without an active exception";
  if (auto e = std::current_exception()) {
    try {
      // An exception_ptr cannot be inspected directly; rethrowing it inside this try lets the
      // catch clauses tell its type and message.
      std::rethrow_exception(e);
    } catch (const std::exception& err) {
      text = std::string("uncaught exception: ") + err.what();
    } catch (...) {
      text = "uncaught exception of unknown type";
    }
  }
  error(kAppTarget, "panic", {{"panic", text}});
  std::abort();
}

}  // namespace

void install_panic_hook() { std::set_terminate(on_terminate); }

}  // namespace tvl::log
