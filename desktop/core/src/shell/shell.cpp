/*
 * Words failures and bad command calls as the texts that callers pass on, and gives two virtual
 * methods of the interface a default body. Each default leans on a method the implementation has
 * to write: `resolve_text` on `resolve`, `open_link_checked` on `open_link`.
 */
#include "shell/shell.hpp"

namespace tvl::shell {

std::string error_text(const ShellError& e) {
  switch (e.kind) {
    case ShellError::Kind::NoWindow: return "window not found" + (e.detail.empty() ? "" : ": " + e.detail);
    case ShellError::Kind::PageGone: return "the page is gone";
    case ShellError::Kind::NotAllowed: return "not allowed" + (e.detail.empty() ? "" : ": " + e.detail);
    case ShellError::Kind::Failed: return "window operation failed" + (e.detail.empty() ? "" : ": " + e.detail);
  }
  return "window operation failed";
}

void Reply::resolve_text(const JsonText& value) {
  // Ordered parsing keeps the members as the text has them. Text that does not parse ends in a
  // rejection, so the call is answered either way.
  auto read = json::parse_ordered(value.text);
  if (read) resolve(*read);
  else reject("answer is not JSON: " + read.error().message);
}

void emit_changed(Shell& shell) { (void)shell.emit(kEventChanged, nullptr); }

runtime::Task<std::expected<void, ShellError>> Shell::open_link_checked(std::string url, runtime::Duration limit) {
  (void)limit;
  co_return open_link(url);
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "command " + std::string(command) + ": argument " + std::string(key) + " " + std::string(reason);
}

}  // namespace tvl::shell
