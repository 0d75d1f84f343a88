#pragma once
// Names the calling thread after its job, as tools that list threads show it (at most 15
// characters are kept).
#include <string_view>

namespace tvl::runtime {

void name_this_thread(std::string_view name);

}  // namespace tvl::runtime
