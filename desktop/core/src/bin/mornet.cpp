// mornet: what the fallback recorder costs the game. A frame meter counts the frames the game
// window presents (each redraw the display server reports), and the time between them, for a set
// time while the recorder records the same window (or, with --off, without it); one JSON report
// line on standard output.
//   mornet [out folder (probe-out)] [seconds (30)] [--off] [--clip]
// Exit status: 0 after the report, 2 without the game window, 101 when the meter or the recorder
// cannot start. With --clip, the 10 s around the middle of a recording longer than 12 s are cut
// into probe-clip.mp4 of the out folder.
#include <iostream>
#include <string>
#include <vector>

#include "platform/factories.hpp"
#include "probes/mornet.hpp"

using namespace tvl;

int main(int argc, char** argv) {
  auto args = probes::parse_mornet_args(std::vector<std::string>(argv, argv + argc));
  return probes::run_mornet(args, platform::make_desktop(), std::cout, std::cerr);
}
