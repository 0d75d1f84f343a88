#pragma once
// The log targets that several files of one module write under.
#include <string_view>

namespace tvl::log {

inline constexpr std::string_view kAppTarget = "tvl_desktop::app";
inline constexpr std::string_view kSyncTarget = "tvl_desktop::sync";
inline constexpr std::string_view kUpdaterGlueTarget = "tvl_desktop::updater::glue";

}  // namespace tvl::log
