/*
 * Creates or replaces a file holding `size` bytes of the letter r.
 */
#include "support/sync_fakes.hpp"

#include <fstream>

namespace tvl::sync::test {

void FakeClient::write_file(const std::filesystem::path& p, std::size_t size) {
  std::ofstream(p, std::ios::binary) << std::string(size, 'r');
}

}  // namespace tvl::sync::test
