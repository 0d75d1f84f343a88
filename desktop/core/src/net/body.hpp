#pragma once
// An answer's body read whole, to a bound: the one rule for what a caller takes past its limit.
#include <cstdint>
#include <expected>
#include <string>

#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace tvl::net {

// The whole body of `answer` when it holds at most `limit` bytes. A body that runs past the limit
// is read no further and fails as Error::too_large(limit), as a request's own `max_body` does;
// the caller then drops the answer, which ends the transfer. A failure of the stream is answered
// as it came.
runtime::Task<std::expected<std::string, Error>> read_body(ResponseStream& answer, std::uint64_t limit);

}  // namespace tvl::net
