#include "files/data_dir.hpp"

#include <system_error>

namespace tvl::files {

std::expected<fs::path, std::string> resolve_data_dir(const std::optional<fs::path>& base) {
  if (!base) return std::unexpected(std::string("no local application data folder"));
  return *base / kAppIdentifier;
}

std::expected<void, std::string> create_layout(const fs::path& data_dir) {
  for (const fs::path& dir : {data_dir, data_dir / "recordings", data_dir / "clips", data_dir / "logs",
                              data_dir / "art"}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace tvl::files
