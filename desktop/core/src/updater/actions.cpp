// The check and download actions: what they learn goes into the shared state, the log and one
// event back to the machine.
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/runtime.hpp"
#include "updater/folder.hpp"
#include "updater/glue.hpp"

namespace tvl::updater {

namespace {

constexpr const char* kNoConnection = "Sem conexão com as atualizações";

// Shows the share of the package received so far, or none while its size is unknown.
ChunkProgress progress_shown(shell::Shell& shell, std::shared_ptr<UpdaterState> s) {
  // The count is behind a shared pointer so that the callback can change it through its const
  // captures, and so that copies of the callback add to the same total.
  auto received = std::make_shared<std::uint64_t>(0);
  return [&shell, s, received](std::uint64_t chunk, std::optional<std::uint64_t> total) {
    *received += chunk;
    bool known = total && *total != 0;
    // Returns whether the shown value changed, so the view is sent once for each new whole percent
    // and not for each chunk. With 50 of 200 bytes the percent is 25; the smaller of the two
    // counts keeps it at 100 when more arrives than was announced.
    bool changed = s->progress.with([&](std::optional<std::uint8_t>& p) {
      if (known) {
        auto percent = static_cast<std::uint8_t>(std::min(*received, *total) * 100 / *total);
        if (p == percent) return false;
        p = percent;
        return true;
      }
      bool had = p.has_value();
      p.reset();
      return had;
    });
    if (changed) emit_update_view(shell, *s);
  };
}

// The package downloaded to its file in the updates folder as it arrives, and kept there once
// verified: its facts, or the failure's text.
runtime::Task<std::expected<PackageFacts, std::string>> fetch_package(shell::Shell& shell,
                                                                       std::shared_ptr<UpdaterState> s,
                                                                       StoredUpdate update) {
  auto dir = s->updates_dir;
  auto part = package_part_path(dir, update.version);
  auto prepare = runtime::blocking([dir] { return make_updates_folder(dir); });
  auto made = co_await std::move(prepare);
  // This error stands only if the folder was made but the version gave no file name; a folder
  // failure replaces it, and so does a download's own result.
  std::expected<PackageFacts, std::string> facts = std::unexpected(std::string("version not usable in a file name"));
  if (!made)
    facts = std::unexpected(files::store_error_display(made.error()));
  else if (part)
    facts = co_await download_package(s->config, update, *part, progress_shown(shell, s));
  // Cleared on success and on failure alike, before the file is kept, so no old percentage stays
  // behind.
  s->progress.set(std::nullopt);
  if (facts) {
    // `part` holds a path here, because `facts` can only succeed through the download that needed
    // it. The lambda owns copies of what it uses.
    auto keep = runtime::blocking([dir, update, part = *part] {
      return keep_package(dir, update.version, update.manifest, part);
    });
    if (auto kept = co_await std::move(keep); !kept) facts = std::unexpected(files::store_error_display(kept.error()));
  }
  co_return facts;
}

}  // namespace

// A failure is logged, stored as the user's text and sent as an event. On success the time and a
// cleared error are stored before the event goes out.
runtime::Task<void> check_update(shell::Shell& shell, std::shared_ptr<UpdaterState> s) {
  auto found = co_await check_for_update(s->config, s->current_version);
  if (!found) {
    s->manifest_etag.set(std::nullopt);
    log::warn(log::kUpdaterGlueTarget, "update check failed", {{"error", found.error()}});
    set_update_error(*s, std::string(kNoConnection));
    dispatch_update_event(shell, s, event::CheckFailed{});
    co_return;
  }
  s->last_check.set(s->clock->unix_seconds());
  set_update_error(*s, std::nullopt);
  std::optional<std::string> latest;
  // Copied before the stored update takes over `*found` by move, since the event below still needs
  // the version.
  if (*found) latest = (*found)->version;
  log::info(log::kUpdaterGlueTarget, "update check", {{"current", s->current_version}, {"latest", latest}});
  if (*found) {
    s->stored.with([&](std::optional<StoredUpdate>& stored) {
      // Finding the same version again keeps the stored update and its downloaded package; another
      // version replaces the update and drops the package, which belonged to the old one.
      if (stored && stored->version == (*found)->version) return;
      stored = std::move(**found);
      s->package.set(nullptr);
    });
  }
  dispatch_update_event(shell, s, event::CheckResult{latest});
}

runtime::Task<void> download_update(shell::Shell& shell, std::shared_ptr<UpdaterState> s) {
  // The download works on its own copy, so a check that replaces the stored update meanwhile does
  // not change the version handled here.
  auto update = s->stored.get();
  if (!update) {
    dispatch_update_event(shell, s, event::DownloadFailed{});
    co_return;
  }
  set_update_error(*s, std::nullopt);
  // Shows 0 percent at once, before the first chunk arrives.
  s->progress.set(0);
  emit_update_view(shell, *s);

  auto facts = co_await fetch_package(shell, s, *update);
  if (!facts) {
    log::warn(log::kUpdaterGlueTarget, "update download failed", {{"error", facts.error()}, {"version", update->version}});
    set_update_error(*s, "Não deu pra baixar a v" + update->version);
    dispatch_update_event(shell, s, event::DownloadFailed{});
    co_return;
  }
  auto file = package_path(s->updates_dir, update->version).value_or(fs::path());
  auto shared = std::make_shared<const PackageFile>(PackageFile{update->version, std::move(file), *facts});
  log::info(log::kUpdaterGlueTarget, "update downloaded", {{"version", update->version}, {"bytes", facts->size}});
  // Set before the event, so whatever reacts to the event already finds the package.
  s->package.set(shared);
  dispatch_update_event(shell, s, event::Downloaded{update->version});
}

}  // namespace tvl::updater
