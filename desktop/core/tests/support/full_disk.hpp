#pragma once
// A disk that takes no more bytes, for the life of the object: every write of this process past
// `bytes` into a file fails as on a full disk (the file size limit, with its signal ignored),
// while creating files still works. Process-wide: only for a test's own window of writes.
#include <sys/resource.h>

#include <csignal>

namespace tvl::test {

class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes = 0) {
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

}  // namespace tvl::test
