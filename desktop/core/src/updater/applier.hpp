#pragma once
// The update applier: the program started as "tovrel_app --apply-update <plan>".
#include <filesystem>

namespace tvl::updater {

// Applies the plan and answers the process's exit code: 0 the application runs again, 1 it does
// not, 2 the plan is unreadable.
int apply_update(const std::filesystem::path& plan);

}  // namespace tvl::updater
