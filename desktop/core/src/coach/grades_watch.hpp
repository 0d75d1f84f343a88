#pragma once
// The grades watch of one reported ranked game: asks the site every 20 s for up to 900 s and,
// once the grades are final, tells the pages ("tvl://grades" with the match id) and shows the
// grade notice when the member wants it and is not in a game. Keeps nothing on disk.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::coach {

using app::App;

inline constexpr std::chrono::seconds kGradesPoll{20};
inline constexpr std::int64_t kGradesWindowS = 900;

runtime::Task<void> watch_grades(shell::Shell& shell, std::shared_ptr<App> app, std::string match_id);

}  // namespace tvl::coach
