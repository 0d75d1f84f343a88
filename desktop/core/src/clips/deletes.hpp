#pragma once
// Site clip deletions waiting for their due time, kept in clip-deletes.json so the member can
// undo a deletion for a few seconds and pending ones survive a restart.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.hpp"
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

// A deletion waits at least this long after a failed send, doubling per failure up to the cap.
inline constexpr std::int64_t kDeleteRetryBaseS = 120;
inline constexpr std::uint32_t kDeleteRetryMaxDoublings = 5;
inline constexpr std::int64_t kDeleteRetryCapS = 3600;

// The queue stored at `path`; empty when the file is missing or unreadable.
void load_clip_deletes(ClipDeleteQueue& queue, const std::filesystem::path& path);

// What a change of the queue came to. The queue in memory changes only once its file holds the
// change, so after `NotSaved` memory and file still agree.
enum class QueueChange {
  Refused,    // the id cannot be queued
  Unchanged,  // nothing to change (already queued, or not queued)
  Saved,
  NotSaved,
};

// Whether a site clip id may be queued: 8 to 64 of '-', digits and a-f in either case.
bool is_site_clip_id(std::string_view id);
// Queues the deletion of `id` due at now + delay; an id already waiting keeps its due time. Now
// is whole Unix seconds.
QueueChange enqueue_delete(ClipDeleteQueue& queue, const std::string& id, std::int64_t now, std::int64_t delay);
// Cancels a queued deletion (every copy).
QueueChange remove_delete(ClipDeleteQueue& queue, const std::string& id);
// The ids due at `now`, in queue order.
std::vector<std::string> due_deletes(const ClipDeleteQueue& queue, std::int64_t now);
// Counts a failed send of the first entry of `id` and moves its due time on; a failed save
// leaves it due as it was.
void delete_failed(ClipDeleteQueue& queue, const std::string& id, std::int64_t now);
std::set<std::string> pending_delete_ids(const ClipDeleteQueue& queue);
// Takes the queued clips out of a site clip listing, with their matches' counts.
void hide_pending_deletes(json::Json& listing, const std::set<std::string>& ids);

}  // namespace tvl::clips
