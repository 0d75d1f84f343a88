#include "support/resident.hpp"

#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>

// Present when the address sanitizer is linked in.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace tvl::test {

std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("VmRSS:")) continue;
    return std::stoull(line.substr(6)) * 1024;  // "VmRSS:   123456 kB"
  }
  return 0;
}

std::uint64_t heap_bytes() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  auto info = ::mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks in use, and the large ones mapped on their own
}

Peak::Peak(std::uint64_t (*read)()) : peak_(read()) {
  thread_ = std::thread([this, read] {
    while (!stop_.load()) {
      auto now = read();
      if (now > peak_.load()) peak_.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

Peak::~Peak() {
  stop_.store(true);
  thread_.join();
}

}  // namespace tvl::test
