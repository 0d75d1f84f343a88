/*
 * Gathers a streamed answer into one string, chunk by chunk.
 */
#include "net/body.hpp"

namespace tvl::net {

runtime::Task<std::expected<std::string, Error>> read_body(ResponseStream& answer, std::uint64_t limit) {
  std::string body;
  for (;;) {
    auto chunk = co_await answer.next();
    if (!chunk) co_return std::unexpected(chunk.error());
    if (!*chunk) co_return body;
    // The body never outgrows the limit, so this subtraction cannot wrap.
    if ((*chunk)->size() > limit - body.size()) co_return std::unexpected(Error::too_large(limit));
    body += **chunk;
  }
}

}  // namespace tvl::net
