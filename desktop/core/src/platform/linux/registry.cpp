/*
 * Supplies the Registry for Linux, which has none: a text lookup ignores its arguments and answers
 * nullopt, not an error.
 */
#include "platform/factories.hpp"
#include "platform/registry.hpp"

namespace tvl::platform {

namespace {

class NoRegistry final : public Registry {
 public:
  std::optional<std::string> text(Hive, std::string_view, std::string_view) const override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<Registry> make_registry() { return std::make_unique<NoRegistry>(); }

}  // namespace tvl::platform
