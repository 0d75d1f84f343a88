#pragma once
// The fuzz targets: each takes one input of outside bytes and must neither crash, trip a
// sanitizer nor hang, whatever the bytes are. Where a reader has a written form, the target also
// checks the round trip: what it read, written again, reads again the same.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::fuzz {

struct Target {
  const char* name;
  void (*run)(std::string_view input);
  std::vector<std::string> tokens;  // pieces of the input's format the mutator inserts
};

const std::vector<Target>& targets();

// The targets of each area, gathered by targets().
std::vector<Target> presence_targets();
std::vector<Target> updater_targets();
std::vector<Target> recordings_targets();
std::vector<Target> coach_targets();
std::vector<Target> drills_targets();
std::vector<Target> champ_select_targets();
std::vector<Target> live_targets();

// A property that must hold: when it does not, the run ends here with the input saved.
void check(bool ok, const char* what);

// The input cut into pieces of 1 to `largest` bytes, at places that depend only on the input, so
// a reader that takes its bytes as they arrive meets every cut and a replay meets the same ones.
std::vector<std::string_view> pieces(std::string_view input, std::size_t largest);

// A private folder of this process for targets that read files, removed when it ends.
const std::filesystem::path& scratch_folder();

}  // namespace tvl::fuzz
