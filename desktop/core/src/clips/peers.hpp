#pragma once
// What the clip commands and the deletion sender reach of the program: the data folder, the clock,
// the site client, the deletion queue, the owed clip marks, the sign-in check and the games the
// sync knows.
#include <filesystem>
#include <functional>
#include <memory>

#include "clips/deletes.hpp"
#include "clips/store.hpp"
#include "clips/upload.hpp"
#include "files/data_dir.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace tvl::api {
class Api;
}

namespace tvl::clips {

struct ClipPeers {
  std::filesystem::path data_dir;
  runtime::Clock* clock = nullptr;
  std::shared_ptr<api::Api> api;
  std::shared_ptr<ClipDeleteQueue> deletes;
  std::shared_ptr<OwedMarks> owed_marks;  // the marks a sent clip still owes the site
  std::function<bool()> signed_in;  // asks the credential store on every call
  // The game id and platform of every sync job; the last copy while a sync run holds the state,
  // so it never waits for the sync loop.
  std::function<KnownPlatforms()> known_platforms;

  std::filesystem::path recordings_dir() const { return files::recordings_dir(data_dir); }
};

}  // namespace tvl::clips
