#pragma once
// Sets (or, given none, removes) one environment variable of this process for the life of the
// object, for tests of what the program reads from its environment or hands to its children.
#include <cstdlib>
#include <optional>
#include <string>

namespace tvl::test {

class EnvSet {
 public:
  EnvSet(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvSet() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvSet(const EnvSet&) = delete;
  EnvSet& operator=(const EnvSet&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tvl::test
