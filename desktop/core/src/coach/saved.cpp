/*
 * Stores and reads back one JSON file per match. Both ways check the match id before building the
 * file name from it, and disk work runs in blocking jobs that the coroutine awaits. A save makes
 * the folder, replaces the file, and prunes old files only after the write succeeded.
 */
#include "coach/saved.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "files/atomic.hpp"
#include "files/private_folder.hpp"
#include "files/prune.hpp"

namespace tvl::coach {

runtime::Task<std::expected<json::Json, std::string>> coach_save(std::shared_ptr<Coach> coach, std::string match_id,
                                                                 json::Json thread) {
  if (!valid_match_id(match_id)) co_return std::unexpected(std::string("bad match"));
  auto text = json::write_compact(thread);
  // The limit applies to the compact text in bytes: 524,288 are accepted, one more is refused.
  if (text.size() > kMaxSavedThread) co_return std::unexpected(std::string("thread too large"));
  auto folder = coach->saved_dir;
  auto target = folder / (match_id + ".json");
  auto tmp = folder / (match_id + ".json.tmp");
  // Saves of one match share the temporary name, so they take turns; others run side by side.
  auto write = runtime::blocking([folder, target, tmp, text = std::move(text)]() -> std::expected<void, std::string> {
    if (auto ec = files::make_private_folders(folder)) return std::unexpected(files::io_kind_name(ec));
    // Taken inside the blocking job, so the lock is released before the coroutine resumes and is
    // never held across a co_await.
    std::lock_guard lock(files::save_mutex(target));
    auto r = files::replace_coded(target, tmp, text);
    if (!r) return std::unexpected(files::io_kind_name(r.error()));
    return {};
  });
  auto written = co_await std::move(write);
  if (!written) co_return std::unexpected(std::move(written.error()));
  // Pruning reports nothing back: once the write succeeded, the save answers null.
  auto prune = runtime::blocking([folder] { files::prune_oldest(folder, kSavedThreadsKept); });
  co_await std::move(prune);
  co_return json::Json(nullptr);
}

runtime::Task<json::Json> coach_saved(std::shared_ptr<Coach> coach, std::string match_id) {
  if (!valid_match_id(match_id)) co_return json::Json(nullptr);
  auto file = coach->saved_dir / (match_id + ".json");
  auto read = runtime::blocking([file] { return files::read(file); });
  auto bytes = co_await std::move(read);
  if (!bytes) co_return json::Json(nullptr);
  auto v = json::parse(*bytes);
  co_return v ? std::move(*v) : json::Json(nullptr);
}

}  // namespace tvl::coach
