#pragma once
// The resident size of this process, read from /proc/self/status, and the bytes its allocator
// holds for live allocations, now and at their highest while a test runs.
#include <atomic>
#include <cstdint>
#include <thread>

namespace tvl::test {

// VmRSS of /proc/self/status in bytes; 0 when it cannot be read.
std::uint64_t resident_bytes();
// The bytes of all allocations not yet freed (the sanitizer's count when it runs, which leaves
// out the freed memory it keeps aside; else the C library's).
std::uint64_t heap_bytes();

// Reads a figure every millisecond on a thread of its own (which owns nothing else and stops
// with the object) and keeps the highest value seen.
class Peak {
 public:
  explicit Peak(std::uint64_t (*read)());
  ~Peak();
  Peak(const Peak&) = delete;
  Peak& operator=(const Peak&) = delete;
  std::uint64_t peak() const { return peak_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peak_{0};
  std::thread thread_;
};

struct ResidentPeak : Peak {
  ResidentPeak() : Peak(&resident_bytes) {}
};
struct HeapPeak : Peak {
  HeapPeak() : Peak(&heap_bytes) {}
};

}  // namespace tvl::test
