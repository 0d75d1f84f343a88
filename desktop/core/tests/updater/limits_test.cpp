// A hostile update host that sends without end: the manifest and the package are refused while
// they arrive, and the process's resident memory stays small throughout. Its own suite, so the
// process runs nothing else meanwhile; the bound is on what the transfers add, since the test
// program itself is large (about 290 MB resident under the sanitizers before the test starts).
#include <gtest/gtest.h>

#include <filesystem>

#include "log/log.hpp"
#include "support/resident.hpp"
#include "support/updater_rig.hpp"

namespace tvl::updater {
namespace {

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kResidentGrowthBound = 100 * kMiB;
// What the host sends beyond a limit before the client's close reaches it: socket buffers and
// the piece in flight.
constexpr std::uint64_t kSentBeyondLimit = 16 * kMiB;
// The package limit here; the built-in one is larger, and the bound it gives is the same: the
// limit and one chunk. (Under the sanitizers every freed buffer stays resident for a while, so
// a small limit keeps that out of the figure.)
constexpr std::uint64_t kPackageLimit = 1 * kMiB;

TEST(UpdateLimits, EndlessManifestAndPackageAreRefusedAsTheyArrive) {
  const auto start = test::resident_bytes();
  test::ResidentPeak resident;
  test::FakeUpdateHost host;
  {
    host.publish_made_manifest(1536 * kMiB);
    test::UpdaterRig rig(host.config());
    log::Capture logs;
    rig.send(event::CheckNow{});
    EXPECT_EQ(test::errors_of(logs, "update check failed"), std::vector<std::string>{"update manifest too large"});
    EXPECT_EQ(rig.phase(), Phase::up_to_date());
    EXPECT_LT(host.made_bytes(), 256 * 1024 + kSentBeyondLimit) << "the client stopped after 256 KiB and a byte";
  }
  {
    const auto before = host.made_bytes();
    host.publish({.made_package_bytes = 1126 * kMiB});
    auto config = host.config();
    config.max_package_bytes = kPackageLimit;
    test::UpdaterRig rig(config);
    log::Capture logs;
    rig.send(event::CheckNow{});
    EXPECT_EQ(test::errors_of(logs, "update download failed"), std::vector<std::string>{"package too large"});
    EXPECT_EQ(rig.phase(), Phase::available("0.1.46"));
    EXPECT_FALSE(rig.kept_on_disk());
    EXPECT_LT(host.made_bytes() - before, kPackageLimit + kSentBeyondLimit) << "the client stopped at the limit";
  }
  EXPECT_LT(resident.peak(), start + kResidentGrowthBound)
      << "from " << start / kMiB << " MiB to " << resident.peak() / kMiB << " MiB";
}

// The probe of the manifest's entity tag, every 15 minutes, meets a manifest without end: it
// gives up at the manifest's bound like the check that follows it.
TEST(UpdateLimits, AnEndlessManifestIsRefusedByTheProbeAsItArrives) {
  test::FakeUpdateHost host;
  host.publish(test::FakeUpdateHost::Release{.version = "0.1.45"});
  test::UpdaterRig rig(host.config());
  rig.loop.spawn(update_check_loop(rig.shell, rig.s));
  rig.loop.advance(std::chrono::seconds(20));  // the start-up check
  ASSERT_EQ(rig.phase(), Phase::up_to_date());
  host.publish_made_manifest(1536 * kMiB);
  log::Capture logs;
  rig.loop.advance(std::chrono::seconds(900));
  EXPECT_EQ(host.peer.requests_to("/latest.json").size(), 3u) << "the probe, then the check";
  EXPECT_EQ(test::errors_of(logs, "update check failed"), std::vector<std::string>{"update manifest too large"});
  EXPECT_LT(host.made_bytes(), 2 * (kMaxManifestBytes + kSentBeyondLimit)) << "both stopped at 256 KiB and a byte";
}

// A host that sends a package without end and without a length, to the built-in limit and far
// past it: the package goes to its file as it arrives, so what the download holds in memory stays
// small whatever the host sends. Past the limit it is refused and its file is gone.
TEST(UpdateLimits, APackageIsWrittenAsItArrivesNeverHeldInMemory) {
  constexpr std::uint64_t kHeapGrowthBound = 64 * kMiB;
  test::FakeUpdateHost host;
  host.publish({.made_package_bytes = 1024 * kMiB});
  test::UpdaterRig rig(host.config());
  ASSERT_EQ(rig.s->config.max_package_bytes, kMaxPackageBytes);
  log::Capture logs;
  const auto start = test::heap_bytes();
  std::uint64_t peak = 0;
  {
    test::HeapPeak heap;
    rig.send(event::CheckNow{});
    peak = heap.peak();
  }
  EXPECT_EQ(test::errors_of(logs, "update download failed"), std::vector<std::string>{"package too large"});
  EXPECT_GE(host.made_bytes(), kMaxPackageBytes) << "the package arrived up to the limit";
  EXPECT_LT(peak, start + kHeapGrowthBound) << "from " << start / kMiB << " MiB to " << peak / kMiB << " MiB";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(rig.s->updates_dir, ec);
       !ec && it != std::filesystem::directory_iterator(); ++it)
    ADD_FAILURE() << "left in the updates folder: " << it->path();
}

}  // namespace
}  // namespace tvl::updater
