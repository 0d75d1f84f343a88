#pragma once
// What the runner records of a drill: one sample of the game per step, and for combo drills the
// member's key presses and the casts that confirm them.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "drills/catalog.hpp"
#include "json/integer.hpp"

namespace tvl::drills {


// A number for a report or view: a value that is not finite is null.
inline json::Json json_number(double v) { return std::isfinite(v) ? json::Json(v) : json::Json(nullptr); }

struct Sample {
  std::int64_t w = 0;     // wall milliseconds since the drill started
  double g = 0.0;         // game seconds
  std::int64_t cs = 0;    // creep score as the game reports it
  double gold = 0.0;
  std::int64_t lvl = 1;
  std::optional<double> res;  // mana or energy
  bool dead = false;
};

// A key press of a bound slot.
struct Input {
  std::int64_t w = 0;
  Slot k = Slot::Q;
  bool operator==(const Input&) const = default;
};

enum class CastVia { Resource, Screen };
std::string_view cast_via_text(CastVia v);

struct Cast {
  std::int64_t w = 0;
  Slot k = Slot::Q;
  CastVia via = CastVia::Screen;
  bool operator==(const Cast&) const = default;
};

}  // namespace tvl::drills
