#include "support/resident.hpp"

#include <chrono>
#include <fstream>
#include <string>

namespace tvl::test {

std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("VmRSS:")) continue;
    return std::stoull(line.substr(6)) * 1024;  // "VmRSS:   123456 kB"
  }
  return 0;
}

ResidentPeak::ResidentPeak() : peak_(resident_bytes()) {
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      auto now = resident_bytes();
      if (now > peak_.load()) peak_.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

ResidentPeak::~ResidentPeak() {
  stop_.store(true);
  thread_.join();
}

}  // namespace tvl::test
