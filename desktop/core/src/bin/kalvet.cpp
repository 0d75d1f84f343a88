// kalvet: runs the ranked-match replay pipeline once against the running League client, with a
// local folder in place of the site, and prints one JSON report line.
//   kalvet [out folder (kalvet-out)] [time limit in seconds (300)]
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/machine.hpp"
#include "probes/kalvet.hpp"

using namespace tvl;

int main(int argc, char** argv) {
  auto args = probes::parse_kalvet_args(std::vector<std::string>(argv, argv + argc));
  int code = 1;
  try {
    auto machine = app::make_machine();
    boost::asio::io_context io(1);
    auto run = probes::run_kalvet(*machine->locator, machine->local_root, args, runtime::system_clock(), std::cout,
                                  std::cerr);
    boost::asio::co_spawn(io, std::move(run),
                          [&](std::exception_ptr e, int c) {
                            if (e) std::rethrow_exception(e);
                            code = c;
                          });
    io.run();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return code;
}
