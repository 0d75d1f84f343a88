/*
 * Reads both user variables again on every call and hands them to the shared report cleaner, which
 * does the actual masking.
 */
#include "tasks/masking.hpp"

#include "capture/outcome.hpp"
#include "platform/system.hpp"
#include "text/utf8.hpp"

namespace tvl::tasks {

namespace {

// Bytes that are not UTF-8 count as an unset variable, so callers handle just one missing case.
std::optional<std::string> env_text(const platform::System& system, std::string_view name) {
  auto v = system.env(name);
  if (v && !text::is_valid_utf8(*v)) v.reset();
  return v;
}

}  // namespace

UserNames user_names(const platform::System& system) {
  return {env_text(system, "USERPROFILE"), env_text(system, "USERNAME")};
}

std::string mask_user_text(const platform::System& system, std::string_view text) {
  auto names = user_names(system);
  return capture::clean_report_text(text, names.profile, names.user);
}

}  // namespace tvl::tasks
