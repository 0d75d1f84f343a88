#pragma once
// Bounds a wait: the task or the clock's deadline, whichever comes first (the loser is cancelled).
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <optional>
#include <variant>

#include "runtime/clock.hpp"

namespace tvl::runtime {

// The task's result, or nothing when `limit` passed first.
namespace detail {
// Wraps a result so that `||` cannot flatten a variant result into its own variant.
template <class T>
struct Boxed {
  T value;
};
template <class T>
Task<Boxed<T>> boxed(Task<T> task) {
  T v = co_await std::move(task);
  co_return Boxed<T>{std::move(v)};
}
}  // namespace detail

template <class T>
Task<std::optional<T>> with_timeout(Clock& clock, Duration limit, Task<T> task) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (detail::boxed(std::move(task)) || clock.sleep_for(limit));
  if (r.index() == 0) co_return std::move(std::get<0>(r).value);
  co_return std::nullopt;
}

// Whether the task finished before `limit`.
inline Task<bool> with_timeout(Clock& clock, Duration limit, Task<void> task) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (std::move(task) || clock.sleep_for(limit));
  co_return r.index() == 0;
}

}  // namespace tvl::runtime
