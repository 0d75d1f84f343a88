#pragma once
// Files compiled into the program (page assets, built-in certificates).
#include <span>
#include <string_view>

namespace tvl::embed {

struct Asset {
  std::string_view path;               // relative path, "/"-separated
  std::span<const unsigned char> data; // the bytes (gzip-compressed when `gzip`)
  bool gzip = false;

  std::string_view text() const {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
  }
};

}  // namespace tvl::embed
