#pragma once
// A stand-in browser for the viewer tests: a script that records its arguments, one file per
// start named by its process id, then either stays alive until it is killed or ends at once with
// an error, as a browser that cannot open does.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tvl::test {

class RecordingViewer {
 public:
  struct Run {
    pid_t pid = -1;
    std::vector<std::string> args;  // without the program
  };

  // `fail_code` 0: the viewer stays alive; else it prints `fail_text` to standard error and ends
  // with that code.
  explicit RecordingViewer(int fail_code = 0, std::string fail_text = {});

  const std::filesystem::path& program() const { return program_; }
  std::filesystem::path profile_dir() const { return dir_ / "profile"; }
  // The private folder (0700) of the launch pages the shell writes for it.
  std::filesystem::path launch_dir() const { return dir_ / "launch"; }
  // The starts so far, in the order of their process ids' files appearing.
  std::vector<Run> runs() const;

 private:
  TempDir dir_;
  std::filesystem::path program_;
};

// Whether process `pid` still exists (a zombie counts as ended once reaped).
bool process_alive(pid_t pid);

}  // namespace tvl::test
