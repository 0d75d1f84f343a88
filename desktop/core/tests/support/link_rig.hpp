#pragma once
// The local pipes of a temporary runtime folder (never the real one, nor the real temporary
// folder), with the virtual clock.
#include <memory>

#include "platform/factories.hpp"
#include "platform/local_pipe.hpp"
#include "support/fake_discord.hpp"
#include "support/fake_system.hpp"
#include "support/loop.hpp"
#include "support/temp_dir.hpp"

namespace tvl::test {

struct LinkRig {
  Loop loop;
  TempDir dir;
  FakeSystem system;
  std::shared_ptr<platform::LocalPipes> pipes;

  LinkRig() {
    system.environment["XDG_RUNTIME_DIR"] = dir.path().string();
    system.environment["TMPDIR"] = (dir / "tmp").string();
    pipes = platform::make_local_pipes(system);
  }
};

}  // namespace tvl::test
