#include "updater/applier.hpp"

#include <fstream>

namespace tvl::updater {

// This build installs no updates: a readable plan is left alone and the application is not
// started again.
int apply_update(const std::filesystem::path& plan) {
  std::ifstream in(plan, std::ios::binary);
  if (!in) return 2;
  return 1;
}

}  // namespace tvl::updater
