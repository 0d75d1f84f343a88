#pragma once
// The replay-pipeline probe: runs the ranked-match replay pipeline once against the running League
// client found through the machine's client search, with a local folder in place of the site,
// and prints one JSON report line.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace tvl::league {
class Locator;
}

namespace tvl::probes {

// kalvet [out folder (kalvet-out)] [time limit in seconds (300)]
struct KalvetArgs {
  std::filesystem::path out = "kalvet-out";
  std::uint64_t limit_s = 300;
};

// argv[0] included. A limit that is not decimal digits (one optional leading '+'), or too large,
// gives 300.
KalvetArgs parse_kalvet_args(const std::vector<std::string>& argv);

// The exit code: 0 reported, 1 no out folder, 2 no League client, 3 no ranked game to take.
// The report lines go to `out`, the reasons for giving up to `err`.
// `locator` finds the client; `local_root` is the root its loopback certificate is pinned to.
runtime::Task<int> run_kalvet(league::Locator& locator, std::string local_root, KalvetArgs args, runtime::Clock& clock,
                              std::ostream& out, std::ostream& err);

}  // namespace tvl::probes
