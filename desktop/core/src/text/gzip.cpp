/*
 * Inflates one gzip stream in memory through a 16 KiB buffer and stops early once the output
 * passes the limit.
 */
#include "text/gzip.hpp"

#include <zlib.h>

namespace tvl::text {

std::expected<std::string, std::string> gunzip(std::string_view packed, std::size_t limit) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept the gzip wrapper alone, not a bare zlib stream.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("gzip: cannot start"));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    // Z_BUF_ERROR here means the input ran out before the stream's end.
    if (rc != Z_OK || out.size() > limit) break;
  }
  inflateEnd(&z);
  if (out.size() > limit) return std::unexpected(std::string("gzip: too large"));
  // Bytes left over after the stream's end are refused as well, so a second gzip member fails.
  if (rc != Z_STREAM_END || z.avail_in != 0) return std::unexpected(std::string("gzip: invalid data"));
  return out;
}

}  // namespace tvl::text
