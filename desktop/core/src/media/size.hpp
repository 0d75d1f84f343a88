#pragma once
// The size of a picture in pixels, shared by the capture engine and the encoders.
#include <cstdint>

namespace tvl::media {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

}  // namespace tvl::media
