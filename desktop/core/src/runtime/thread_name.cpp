#include "runtime/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace tvl::runtime {

namespace {
// The kernel keeps 15 characters and the terminating zero.
constexpr std::size_t kThreadNameMax = 15;
}  // namespace

void name_this_thread(std::string_view name) {
  std::string text(name.substr(0, kThreadNameMax));
  pthread_setname_np(pthread_self(), text.c_str());
}

std::string this_thread_name() {
  char text[kThreadNameMax + 1] = {};
  if (pthread_getname_np(pthread_self(), text, sizeof text) != 0) return {};
  return text;
}

}  // namespace tvl::runtime
