/*
 * Swaps a known folder path and account name for fixed placeholders in a copy of the text.
 */
#include "text/redact.hpp"

#include <algorithm>

namespace tvl::text {

namespace {

// `from` must not be empty, or the search would hit the same place forever; the caller's size
// checks see to that.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (auto hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
    out.append(text, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string redact_user(std::string_view text, const std::optional<std::string>& profile,
                        const std::optional<std::string>& user) {
  std::string out(text);
  if (profile && profile->size() > 3) {
    replace_all(out, *profile, "%USERPROFILE%");
    std::string slashed = *profile;
    std::ranges::replace(slashed, '\\', '/');
    replace_all(out, slashed, "%USERPROFILE%");
  }
  // Runs after the folder, which often contains the name: masked first, the name would break the
  // folder's match.
  if (user && user->size() >= 2) replace_all(out, *user, "<user>");
  return out;
}

}  // namespace tvl::text
