#pragma once
// Names the calling thread after its job, as tools that list threads show it (at most 15
// characters are kept).
#include <string>
#include <string_view>

namespace tvl::runtime {

void name_this_thread(std::string_view name);

// The calling thread's name.
std::string this_thread_name();

// Names the calling thread `name` while it lives, then gives back the name it had: threads a
// library starts meanwhile take the name from their starter, so theirs show what they are for.
class ThreadNameScope {
 public:
  explicit ThreadNameScope(std::string_view name) : previous_(this_thread_name()) { name_this_thread(name); }
  ~ThreadNameScope() { name_this_thread(previous_); }
  ThreadNameScope(const ThreadNameScope&) = delete;
  ThreadNameScope& operator=(const ThreadNameScope&) = delete;

 private:
  std::string previous_;
};

}  // namespace tvl::runtime
