// A child for the crash test of the recording index: saves `segments.json` in the folder given
// as its argument over and over, each save a record made from its round number, until killed.
#include <cstdio>
#include <cstdlib>

#include "support/index_rounds.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  for (std::int64_t round = 1;; ++round) {
    if (!tvl::recordings::save_recording(tvl::test::index_round(round), dir)) return 1;
    if (round == 1) {
      std::puts("saving");
      std::fflush(stdout);
    }
  }
}
