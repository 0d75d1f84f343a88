#pragma once
// Sends the site the clip deletions that are due in the clip deletion queue.
#include <chrono>
#include <memory>

#include "clips/peers.hpp"
#include "runtime/clock.hpp"

namespace tvl::clips {

// How long the one-off sender started by a deletion waits: past the deletion's due time (6 s), so
// a member who undoes it within the page's 5 s leaves nothing to send.
inline constexpr std::chrono::seconds kClipDeleteSendDelay{7};

// Every due entry, one request at a time: a success or a 404 removes it, any other failure counts a
// try and puts it off. Nobody signed in: nothing is sent or changed. Never fails as a whole.
runtime::Task<void> send_clip_deletes(ClipPeers peers);

// Started by each deletion: waits the delay, then sends whatever is due once.
runtime::Task<void> clip_delete_sender(ClipPeers peers);

}  // namespace tvl::clips
