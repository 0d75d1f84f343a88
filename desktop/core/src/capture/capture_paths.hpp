#pragma once
// The real capture paths behind the recorder handle's path interface: the GPU path and the
// library (fallback) path, each reading the windows of one desktop.
#include <memory>

#include "capture/path.hpp"
#include "platform/desktop.hpp"

namespace tvl::capture {

std::unique_ptr<CapturePath> make_gpu_path(std::shared_ptr<platform::Desktop> desktop);
std::unique_ptr<CapturePath> make_library_path(std::shared_ptr<platform::Desktop> desktop);

}  // namespace tvl::capture
