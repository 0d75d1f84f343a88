#pragma once
// The resident size of this process, read from /proc/self/status, now and at its highest while
// a test runs.
#include <atomic>
#include <cstdint>
#include <thread>

namespace tvl::test {

// VmRSS of /proc/self/status in bytes; 0 when it cannot be read.
std::uint64_t resident_bytes();

// Reads the resident size every millisecond on a thread of its own (which owns nothing else and
// stops with the object) and keeps the highest value seen.
class ResidentPeak {
 public:
  ResidentPeak();
  ~ResidentPeak();
  ResidentPeak(const ResidentPeak&) = delete;
  ResidentPeak& operator=(const ResidentPeak&) = delete;
  std::uint64_t peak() const { return peak_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peak_{0};
  std::thread thread_;
};

}  // namespace tvl::test
