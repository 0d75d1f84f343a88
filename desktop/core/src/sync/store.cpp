/*
 * Converts the sync state to JSON and back, and keeps it on disk. Saving first checks that local
 * replay paths are valid text, then encodes the state and passes the finished text to the shared
 * file writer; loading decodes the file and falls back to an empty state. A job state is stored as
 * an object whose "kind" selects the variant, so job_state_kind, which supplies that text, and the
 * codec's read must agree on the same six words.
 */
#include "sync/store.hpp"

#include <array>

#include "files/atomic.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "text/utf8.hpp"

namespace tvl::json {

bool Codec<sync::GamePair>::read(const Json& j, sync::GamePair& out, std::string& err, std::string_view path) {
  // The length is checked first, so both index reads below are in range.
  if (!j.is_array() || j.size() != 2) return detail::fail(err, path, "expected [game id, queue id]");
  return Codec<std::int64_t>::read(j[0], out.game_id, err, path) &&
         Codec<std::int64_t>::read(j[1], out.queue_id, err, path);
}

OrderedJson Codec<sync::GamePair>::write(const sync::GamePair& v) { return OrderedJson::array({v.game_id, v.queue_id}); }

namespace {

template <class M>
bool member(const Json& j, std::string_view key, M& out, std::string& err, std::string_view path) {
  auto it = j.find(key);
  if (it == j.end()) return detail::fail(err, path, "missing member \"" + std::string(key) + "\"");
  // The key is added to the path, so an error deep in the file names the member it came from.
  return Codec<M>::read(*it, out, err, detail::join(path, key));
}

}  // namespace

// `out` is assigned only once the members of its kind have been read, so a failed read leaves it
// as it was.
bool Codec<sync::JobState>::read(const Json& j, sync::JobState& out, std::string& err, std::string_view path) {
  if (!j.is_object()) return detail::fail(err, path, "expected object");
  std::string kind;
  if (!member(j, "kind", kind, err, path)) return false;
  namespace s = sync::state;
  if (kind == "waiting") {
    out = s::Waiting{};
  } else if (kind == "downloading") {
    out = s::Downloading{};
  } else if (kind == "local") {
    s::Local l;
    if (!member(j, "path", l.path, err, path) || !member(j, "size", l.size, err, path) ||
        !member(j, "sha256", l.sha256, err, path))
      return false;
    out = std::move(l);
  } else if (kind == "done") {
    s::Done d;
    if (!member(j, "match_url", d.match_url, err, path)) return false;
    out = std::move(d);
  } else if (kind == "failed") {
    s::Failed f;
    if (!member(j, "reason", f.reason, err, path)) return false;
    out = std::move(f);
  } else if (kind == "skipped") {
    out = s::Skipped{};
  } else {
    // An unknown kind fails the read instead of becoming some default state, which would make the
    // job run again or vanish.
    return detail::fail(err, path, "unknown kind \"" + kind + "\"");
  }
  return true;
}

OrderedJson Codec<sync::JobState>::write(const sync::JobState& v) {
  auto o = OrderedJson::object();
  o["kind"] = std::string(sync::job_state_kind(v));
  namespace s = sync::state;
  // Waiting, downloading and skipped carry no data, so "kind" is their whole record.
  if (auto* l = std::get_if<s::Local>(&v)) {
    o["path"] = l->path;
    o["size"] = l->size;
    o["sha256"] = l->sha256;
  } else if (auto* d = std::get_if<s::Done>(&v)) {
    o["match_url"] = d->match_url;
  } else if (auto* f = std::get_if<s::Failed>(&v)) {
    o["reason"] = f->reason;
  }
  return o;
}

}  // namespace tvl::json

namespace tvl::sync {


bool is_ranked(const MatchSummary& m) {
  // An empty game type passes because bare_summary leaves it unset; the queue id alone then
  // decides.
  return ranked_queue(m.queue_id) && (m.game_type.empty() || m.game_type == "MATCHED_GAME");
}

MatchSummary bare_summary(std::int64_t game_id, std::int64_t queue_id) {
  MatchSummary m;
  m.game_id = game_id;
  m.queue_id = queue_id;
  return m;
}

std::string_view job_state_kind(const JobState& s) {
  // Indexed by the variant's position, so the order here must match JobState: index 2 is Local and
  // gives "local". A state added to one must be added to the other at the same place.
  static constexpr std::array<std::string_view, 6> kinds{"waiting", "downloading", "local",
                                                         "done",    "failed",      "skipped"};
  return kinds[s.index()];
}

bool is_final(const JobState& s) {
  return std::holds_alternative<state::Done>(s) || std::holds_alternative<state::Failed>(s) ||
         std::holds_alternative<state::Skipped>(s);
}

namespace {

// The writers replace invalid UTF-8; a local path that is not valid text must refuse instead.
bool paths_are_text(const SyncState& state) {
  // Local is the only state that holds a path, so jobs in other states cannot fail this check.
  for (const auto& job : state.jobs)
    if (auto* l = std::get_if<state::Local>(&job.state); l && !text::is_valid_utf8(l->path)) return false;
  return true;
}

}  // namespace

std::expected<std::string, StoreError> sync_state_text(const SyncState& state) {
  if (!paths_are_text(state)) return std::unexpected(StoreError{StoreError::Kind::InvalidPath, {}});
  return json::write_pretty(json::encode(state));
}

std::expected<std::string, StoreError> sync_state_compact(const SyncState& state) {
  if (!paths_are_text(state)) return std::unexpected(StoreError{StoreError::Kind::InvalidPath, {}});
  return json::write_compact(json::encode(state));
}

std::expected<void, StoreError> save_state_file(const fs::path& path, const std::function<std::string()>& produce) {
  auto saved = files::save(path, produce);
  if (!saved) return std::unexpected(StoreError{StoreError::Kind::Io, saved.error()});
  return {};
}

std::expected<void, StoreError> save_sync_state(const SyncState& state, const fs::path& path) {
  // The text is made before the file is touched, so a refused path leaves the last saved state in
  // place.
  auto text = sync_state_text(state);
  if (!text) return std::unexpected(text.error());
  return save_state_file(path, [&] { return *text; });
}

SyncState load_sync_state(const fs::path& path) {
  auto bytes = files::read_state(path);
  if (!bytes) return {};
  // A file of white space alone counts as empty and is not treated as unreadable.
  if (text::trim(*bytes).empty()) return {};
  auto state = json::decode_text<SyncState>(*bytes);
  if (state) return std::move(*state);
  // Keep the unreadable file for a person to look at rather than letting the next save erase it.
  log::warn(log::kAppTarget, "sync state unreadable, kept aside",
            {{"error", state.error().message}, {"kept", files::keep_aside(path)}});
  // keep_aside runs as an argument of the warning above, so removing that log call would also stop
  // the file from being kept.
  return {};
}

}  // namespace tvl::sync
