#pragma once
// GoogleTest names for table cases that carry a `name` text.
#include <cctype>
#include <string>

namespace tvl::test {

// Letters and digits kept, everything else '_'.
inline std::string case_name(std::string name) {
  for (auto& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// For INSTANTIATE_TEST_SUITE_P: names each case by its `name` member.
struct NameOfCase {
  template <class Info>
  std::string operator()(const Info& info) const {
    return case_name(info.param.name);
  }
};

}  // namespace tvl::test
