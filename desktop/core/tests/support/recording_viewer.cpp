/*
 * Writes a shell script that poses as the browser and later reads back what it was started with.
 * Each start leaves one file in the runs folder, whose name carries a sequence number and the
 * process id and whose lines are the arguments. The script and the reader share that format, so a
 * change to one needs the other.
 */
#include "support/recording_viewer.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace tvl::test {

RecordingViewer::RecordingViewer(int fail_code, std::string fail_text) {
  std::filesystem::create_directories(dir_ / "runs");
  std::filesystem::create_directories(launch_dir());
  std::filesystem::permissions(launch_dir(), std::filesystem::perms::owner_all);
  std::string runs = (dir_ / "runs").string();
  // Arguments one a line, written under a temporary name first so a reader sees whole files;
  // the file's name sorts by start order.
  std::string script = "#!/bin/sh\n"
                       "n=$(ls '" + runs + "' | wc -l)\n"
                       "f='" + runs + "'/$(printf '%04d' \"$n\")-$$\n"
                       "printf '%s\\n' \"$@\" > \"$f.tmp\"\n"
                       "mv \"$f.tmp\" \"$f\"\n";
  // The text goes between single quotes in the script, so it must hold none itself.
  if (fail_code != 0)
    script += "echo '" + fail_text + "' >&2\nexit " + std::to_string(fail_code) + "\n";
  else
    script += "exec sleep 600\n";
  program_ = dir_.write("chromium", script);
  std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
}

std::vector<RecordingViewer::Run> RecordingViewer::runs() const {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "runs"))
    if (e.path().extension() != ".tmp") files.push_back(e.path());
  // The four-digit padding makes text order match number order: 0002 comes before 0010.
  std::sort(files.begin(), files.end());
  std::vector<Run> out;
  for (const auto& f : files) {
    Run run;
    auto name = f.filename().string();
    // A file named "0002-4711" gives process id 4711.
    run.pid = static_cast<pid_t>(std::stol(name.substr(name.find('-') + 1)));
    std::ifstream in(f);
    for (std::string line; std::getline(in, line);) run.args.push_back(line);
    out.push_back(std::move(run));
  }
  return out;
}

// Signal 0 only checks and delivers nothing. An error other than ESRCH, such as a missing
// permission, still means the process exists.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace tvl::test
