#pragma once
// The command dispatcher: routes the pages' calls by exact name to their bodies, each call its
// own task.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "shell/shell.hpp"

namespace tvl::app {

// The command handler given to the shell. False when no command has this exact name (the shell
// then answers "Command <name> not found"); otherwise the call runs as its own task and is
// answered when its body ends, or at once with the argument error when an argument is missing
// or has the wrong type.
bool dispatch_command(shell::Shell& shell, shell::Invoke call);

// The names the dispatcher routes, in table order.
std::vector<std::string_view> routed_commands();

// The JSON argument `key` of a call, converted to T. A missing key is an error unless T is
// optional; the error is the shell's argument error.
template <class T>
std::expected<T, std::string> argument(const shell::Invoke& call, std::string_view key) {
  auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  if (it == call.args.end()) {
    if constexpr (json::is_optional<T>::value) return T{};
    return std::unexpected(shell::argument_error(call.command, key, "is missing"));
  }
  auto v = json::decode<T>(*it);
  if (!v) return std::unexpected(shell::argument_error(call.command, key, "is invalid (" + v.error().message + ")"));
  return std::move(*v);
}

// True for commands that change the League client; they are taken only from the program's own
// windows.
bool writes_to_client(std::string_view command);
// The windows the program builds itself: "main", "champselect" and "csoverlay".
bool is_own_window(std::string_view label);
inline constexpr const char* kNotOwnWindow = "command refused: not called from a window of the program";

}  // namespace tvl::app
