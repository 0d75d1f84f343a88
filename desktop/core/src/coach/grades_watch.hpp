#pragma once
// The grades watch of one reported ranked game: asks the site every 20 s for up to 900 s and,
// once the grades are final, tells the pages ("tvl://grades" with the match id) and shows the
// grade notice when the member wants it and is not in a game. Keeps nothing on disk.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace tvl::api {
class Api;
}

namespace tvl::coach {

inline constexpr std::chrono::seconds kGradesPoll{20};
inline constexpr std::int64_t kGradesWindowS = 900;

// What the watch reads of the program: the clock, the site client, the League client's state text
// and the member's grade-notice switch, the last two asked once the grades arrived.
struct GradesPeers {
  runtime::Clock* clock = nullptr;
  std::shared_ptr<api::Api> api;
  std::function<std::string()> client_state;
  std::function<bool()> notice_wanted;
};

runtime::Task<void> watch_grades(shell::Shell& shell, GradesPeers peers, std::string match_id);

}  // namespace tvl::coach
