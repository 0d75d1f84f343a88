#pragma once
// The fuzz targets: each takes one input of outside bytes and must neither crash, trip a
// sanitizer nor hang, whatever the bytes are.
#include <string>
#include <string_view>
#include <vector>

namespace tvl::fuzz {

struct Target {
  const char* name;
  void (*run)(std::string_view input);
  std::vector<std::string> tokens;  // pieces of the input's format the mutator inserts
};

const std::vector<Target>& targets();

}  // namespace tvl::fuzz
