#include "capture/outcome.hpp"

#include "sync/detection.hpp"
#include "text/unicode.hpp"

namespace tvl::capture {

namespace {

constexpr std::size_t kMaxChars = 200;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string clean_report_text(std::string_view text, const std::optional<std::string>& profile,
                              const std::optional<std::string>& user) {
  const auto valid = text::replace_invalid_utf8(text);
  std::string spaced;
  spaced.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 || c == 0x7F) {
      spaced += ' ';
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      spaced += ' ';  // U+0080–U+009F
      ++i;
    } else {
      spaced += valid[i];
    }
  }
  auto masked = sync::redact_user(text::trim_unicode(spaced), profile, user);
  std::size_t end = 0, chars = 0;
  while (end < masked.size() && chars < kMaxChars) {
    ++end;
    while (end < masked.size() && continuation(static_cast<unsigned char>(masked[end]))) ++end;
    ++chars;
  }
  masked.resize(end);
  return masked;
}

}  // namespace tvl::capture
