/*
 * Keeps the list of clips to delete on the site in memory and in a JSON file, and filters a site
 * listing by it. The changes to a loaded queue run through one helper, which edits a copy, writes
 * the file and only then replaces the list. Readers take a copy of the entries, so a sender can
 * walk its ids while others queue or cancel.
 */
#include "clips/deletes.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "files/atomic.hpp"
#include "text/encode.hpp"

namespace tvl::clips {

namespace {

constexpr std::size_t kMinSiteIdBytes = 8;
constexpr std::size_t kMaxSiteIdBytes = 64;

// One change as one step under the file's save mutex: the changed copy is written first and
// only then becomes the queue in memory, so a failed save changes neither. The entries' own lock
// is held only to copy or replace the list; readers never wait for the file.
template <class Change>
QueueChange change_queue(ClipDeleteQueue& queue, Change change) {
  // Held from the read to the replacement: two changes that started from the same list would
  // otherwise lose one of them.
  std::lock_guard saving(files::save_mutex(queue.path));
  auto list = queue.entries.get();
  // A callback answering false ends here, without a file write.
  if (!change(list)) return QueueChange::Unchanged;
  if (!files::replace(queue.path, files::tmp_path(queue.path), json::encode(list).dump()))
    return QueueChange::NotSaved;
  queue.entries.set(std::move(list));
  return QueueChange::Saved;
}

}  // namespace

void load_clip_deletes(ClipDeleteQueue& queue, const std::filesystem::path& path) {
  queue.path = path;
  // Stays empty when reading or decoding fails, and still replaces whatever the queue held before.
  std::vector<Pending> entries;
  if (auto text = files::read_state(path))
    if (auto list = json::decode_text<std::vector<Pending>>(*text)) entries = std::move(*list);
  queue.entries.set(std::move(entries));
}

bool is_site_clip_id(std::string_view id) {
  return id.size() >= kMinSiteIdBytes && id.size() <= kMaxSiteIdBytes && text::hex_or_dash(id);
}

QueueChange enqueue_delete(ClipDeleteQueue& queue, const std::string& id, std::int64_t now, std::int64_t delay) {
  if (!is_site_clip_id(id)) return QueueChange::Refused;
  return change_queue(queue, [&](std::vector<Pending>& list) {
    if (std::any_of(list.begin(), list.end(), [&](const Pending& p) { return p.id == id; })) return false;
    list.push_back({id, now + delay, 0});
    return true;
  });
}

QueueChange remove_delete(ClipDeleteQueue& queue, const std::string& id) {
  return change_queue(queue, [&](std::vector<Pending>& list) {
    return std::erase_if(list, [&](const Pending& p) { return p.id == id; }) > 0;
  });
}

std::vector<std::string> due_deletes(const ClipDeleteQueue& queue, std::int64_t now) {
  std::vector<std::string> ids;
  for (const auto& p : queue.entries.get())
    if (p.dueAt <= now) ids.push_back(p.id);
  return ids;
}

void delete_failed(ClipDeleteQueue& queue, const std::string& id, std::int64_t now) {
  (void)change_queue(queue, [&](std::vector<Pending>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Pending& p) { return p.id == id; });
    if (it == list.end()) return false;
    // Stops at the maximum, since a wrap to 0 would bring the short waits back.
    if (it->tries < UINT32_MAX) ++it->tries;
    // The first failure waits 120 << 1 = 240 s and the fourth 1920 s; from the fifth on it is 3840
    // s, cut to 3600. Limiting the shift keeps the product small however many tries there were.
    std::int64_t wait = kDeleteRetryBaseS << std::min(it->tries, kDeleteRetryMaxDoublings);
    it->dueAt = now + std::min(wait, kDeleteRetryCapS);
    return true;
  });
}

std::set<std::string> pending_delete_ids(const ClipDeleteQueue& queue) {
  std::set<std::string> ids;
  for (const auto& p : queue.entries.get()) ids.insert(p.id);
  return ids;
}

void hide_pending_deletes(json::Json& listing, const std::set<std::string>& ids) {
  if (ids.empty() || !listing.is_object()) return;
  // Clips taken out per match id, needed afterwards to lower the counts of the matches.
  std::map<std::string, std::uint64_t> dropped;
  if (auto it = listing.find("clips"); it != listing.end() && it->is_array()) {
    auto& clips = *it;
    for (auto c = clips.begin(); c != clips.end();) {
      auto id = c->is_object() ? c->find("id") : c->end();
      if (c->is_object() && id != c->end() && id->is_string() && ids.contains(id->get<std::string>())) {
        // A clip without a text match id is still taken out, but lowers no count.
        if (auto m = c->find("matchId"); m != c->end() && m->is_string()) ++dropped[m->get<std::string>()];
        // Erasing invalidates the iterator, so the loop goes on from the one returned.
        c = clips.erase(c);
      } else {
        ++c;
      }
    }
  }
  if (auto it = listing.find("matches"); it != listing.end() && it->is_array()) {
    auto& matches = *it;
    // None for a missing, negative or non-integer count; such a match is left as it is.
    auto count_of = [](const json::Json& m) -> std::optional<std::uint64_t> {
      auto c = m.find("clips");
      if (c == m.end() || !c->is_number_integer()) return std::nullopt;
      if (c->is_number_unsigned()) return c->get<std::uint64_t>();
      auto v = c->get<std::int64_t>();
      return v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
    };
    for (auto& m : matches) {
      if (!m.is_object()) continue;
      auto id = m.find("id");
      std::string key = id != m.end() && id->is_string() ? id->get<std::string>() : std::string();
      auto d = dropped.find(key);
      auto count = count_of(m);
      // Unsigned, so it is clamped: a count of 2 with 3 clips dropped becomes 0 instead of
      // wrapping.
      if (d != dropped.end() && count) m["clips"] = *count > d->second ? *count - d->second : 0;
    }
    // Runs after the counts are lowered and drops the matches at 0, including those the site
    // already listed with 0.
    std::erase_if(*matches.get_ptr<json::Json::array_t*>(), [&](const json::Json& m) {
      auto count = m.is_object() ? count_of(m) : std::nullopt;
      return count && *count == 0;
    });
  }
}

}  // namespace tvl::clips
