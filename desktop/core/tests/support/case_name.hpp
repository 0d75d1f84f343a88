#pragma once
// GoogleTest names and printing for table cases.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace tvl::test {

// Letters and digits kept, everything else '_'; an empty name reads "empty".
inline std::string case_name(std::string name) {
  if (name.empty()) return "empty";
  for (auto& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// For INSTANTIATE_TEST_SUITE_P: names each case by its `name` member, or, for a case without
// one, by how the case prints (its own `PrintTo`).
struct NameOfCase {
  template <class Info>
  std::string operator()(const Info& info) const {
    if constexpr (requires { info.param.name; })
      return case_name(std::string(info.param.name));
    else
      return case_name(testing::PrintToString(info.param));
  }
};

// Prints a case by its `name` in failure messages. GoogleTest finds it through
// `using test::PrintTo;` in the namespace that declares the case.
template <class Case>
  requires requires(const Case& c) { std::string(c.name); }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace tvl::test
