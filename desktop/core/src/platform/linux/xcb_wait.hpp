#pragma once
// Replies of the X server waited for a bounded time: a server that stops answering (stopped,
// hung) fails the request, instead of holding the thread that asked until it answers again.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

namespace tvl::platform::x11 {

// How long a request waits for the server's answer.
inline constexpr auto kReplyLimit = std::chrono::seconds(3);

struct Answer {
  void* reply = nullptr;                  // the reply, to be freed; none when refused or unanswered
  xcb_generic_error_t* error = nullptr;   // the server's refusal, to be freed
  bool answered = false;                  // false: no answer within the limit (or a broken connection)
};

// Waits up to `limit` for the answer to request `sequence`; a later answer is thrown away.
Answer wait_answer(xcb_connection_t* c, unsigned int sequence,
                   std::chrono::steady_clock::duration limit = kReplyLimit);

// The reply to `cookie` as its type, or none (refused, or not answered within the limit).
template <class Reply, class Cookie>
Reply* reply_within(xcb_connection_t* c, Cookie cookie, xcb_generic_error_t** error = nullptr) {
  auto a = wait_answer(c, cookie.sequence);
  if (error)
    *error = a.error;
  else
    std::free(a.error);
  return static_cast<Reply*>(a.reply);
}

// Whether the server took the checked request `cookie`: an answer to a round trip sent after it
// says the server has read it, so its refusal (if any) has come. False when refused or when the
// server did not answer within the limit.
bool request_taken(xcb_connection_t* c, xcb_void_cookie_t cookie);

}  // namespace tvl::platform::x11
