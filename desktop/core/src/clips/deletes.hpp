#pragma once
// Site clip deletions waiting for their due time, kept in clip-deletes.json so the member can
// undo a deletion for a few seconds and pending ones survive a restart.
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "runtime/locked.hpp"

namespace tvl::clips {

struct Pending {
  std::string id;
  std::int64_t dueAt = 0;  // Unix seconds
  std::uint32_t tries = 0;
  bool operator==(const Pending&) const = default;
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &Pending::id), json::field("dueAt", &Pending::dueAt),
                      json::field_or_default("tries", &Pending::tries)};
  }
};

struct ClipDeleteQueue {
  std::filesystem::path path;
  runtime::Locked<std::vector<Pending>> entries;
};

// The queue stored at `path`; empty when the file is missing or unreadable.
void load_clip_deletes(ClipDeleteQueue& queue, const std::filesystem::path& path);

}  // namespace tvl::clips
