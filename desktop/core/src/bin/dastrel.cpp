// dastrel: checks the GPU capture and encoding path on this PC: prints the hardware survey and the
// recording profile, records a window and prints the encoder, the totals and every segment file.
//   dastrel [window title] [seconds (20)] [out folder (.)] [height] [fps] [--adapter <n>] [--clip]
#include <iostream>
#include <thread>

#include "capture/capture_paths.hpp"
#include "platform/factories.hpp"
#include "probes/dastrel.hpp"

using namespace tvl;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto hardware = platform::make_hardware();
  auto gpu = capture::make_gpu_path(platform::make_desktop());
  probes::ProbeTime time{[] { return std::chrono::steady_clock::now(); },
                         [](std::chrono::seconds d) { std::this_thread::sleep_for(d); }};
  return probes::run_dastrel(probes::parse_dastrel_args(args), *hardware, *gpu, std::cout, time);
}
