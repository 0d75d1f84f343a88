#pragma once
// The answer of an opened request read as it arrives, chunk by chunk. Internal to the client.
#include <memory>

#include "net/http_driver.hpp"

namespace tvl::net::transfers {

// The stream of `t`, whose status and headers arrived; dropping it ends an unfinished transfer.
std::unique_ptr<ResponseStream> answer_stream(std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> t);

}  // namespace tvl::net::transfers
