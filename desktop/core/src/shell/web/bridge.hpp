#pragma once
// The bridge's page side is bridge.js; this is its shell side: one message from a page, read and
// answered. Messages are JSON objects with a type "t": "invoke" (a command call with its
// channels), "emit" and "emitTo" (events), "window" (the page's own window operations) and
// "size" (the page's real size).
#include <memory>
#include <string_view>

#include "shell/web/core.hpp"

namespace tvl::shell {

// Handles one message of the page behind `conn`; a malformed one gets an error answer without an id.
void handle_message(WebShell::Core& core, const std::shared_ptr<Conn>& conn, std::string_view text);

}  // namespace tvl::shell
