/*
 * Trims, lower-cases and repairs UTF-8 text that may be ill-formed. Trimming and repairing both
 * step through the bytes with one strict decoder, which reports a code point and its length or
 * nothing at all. Lower-casing leaves that decoder aside and goes through ICU, unless the text is
 * plain ASCII.
 */
#include "text/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

#include "text/ascii.hpp"

namespace tvl::text {

namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// One well-formed UTF-8 sequence at `i`, or none.
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return Decoded{c, 1};
  std::size_t len;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
  else return std::nullopt;
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The shortest form is required: C0 AF would decode to 0x2F in two bytes and is refused, as are
  // surrogates and values past U+10FFFF.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
      (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return std::nullopt;
  return Decoded{cp, len};
}

bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the last code point ending at `end`.
std::size_t last_start(std::string_view s, std::size_t end) {
  // Steps back over at most three continuation bytes, the longest tail a sequence can have; `end`
  // must be above 0.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto d = decode_at(s, begin);
    if (!d || !white(d->cp)) break;
    begin += d->len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    auto start = last_start(s, end);
    auto d = decode_at(s, start);
    // The sequence must finish exactly at `end`; otherwise stray continuation bytes follow it and
    // trimming stops there.
    if (!d || start + d->len != end || !white(d->cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string lower_unicode(std::string_view s) {
  // Plain ASCII, the common case (paths, names), lowers the same without the conversions.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(s);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result the same on every machine, whatever its language settings.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string replace_invalid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (auto d = decode_at(s, i)) {
      out.append(s.substr(i, d->len));
      i += d->len;
    } else {
      // Only one byte is skipped for each U+FFFD, so a cut-off E2 82 at the end gives two of them
      // and a valid character right after a bad byte is kept.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace tvl::text
