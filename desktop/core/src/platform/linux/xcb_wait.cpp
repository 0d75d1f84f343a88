#include "platform/linux/xcb_wait.hpp"

#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>

namespace tvl::platform::x11 {

namespace {
// The longest single sleep on the connection: another thread of the same connection may read the
// answer this one waits for, and then no readiness wakes this one.
constexpr auto kPollSlice = std::chrono::milliseconds(20);
}  // namespace

Answer wait_answer(xcb_connection_t* c, unsigned int sequence, std::chrono::steady_clock::duration limit) {
  xcb_flush(c);
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Answer a;
    if (xcb_poll_for_reply(c, sequence, &a.reply, &a.error)) {
      a.answered = !xcb_connection_has_error(c);
      return a;
    }
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      xcb_discard_reply(c, sequence);
      return {};
    }
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    const auto slice = std::min<std::chrono::steady_clock::duration>(left, kPollSlice);
    (void)::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
  }
}

bool request_taken(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  auto* focus = reply_within<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c));
  if (!focus) {
    xcb_discard_reply(c, cookie.sequence);
    return false;
  }
  std::free(focus);
  auto* error = xcb_request_check(c, cookie);  // answered already: this does not wait
  std::free(error);
  return error == nullptr;
}

}  // namespace tvl::platform::x11
