/*
 * Gives the default check, which drops the limit and answers what `open` answers.
 */
#include "platform/link_opener.hpp"

namespace tvl::platform {

runtime::Task<std::expected<void, std::string>> LinkOpener::open_and_check(std::string address, runtime::Duration limit) {
  (void)limit;
  co_return open(address);
}

}  // namespace tvl::platform
