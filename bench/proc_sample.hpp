#pragma once
// What /proc tells of one process for the benchmarks: processor time so far, resident memory and
// thread count; and of each thread of this process, its name and processor time.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace tvl::bench {

struct ProcessSample {
  double cpu_s = 0;
  double rss_mb = 0;
  int threads = 0;
};

inline ProcessSample sample(pid_t pid) {
  ProcessSample s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
    if (i == 20) s.threads = std::stoi(field);
  }
  s.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) s.rss_mb = std::stod(line.substr(6)) / 1024.0;
  return s;
}

// Resident memory now and its peak since the last `reset_peak_rss` (or the start), in MB.
struct Resident {
  double now_mb = 0;
  double peak_mb = 0;
};

inline Resident resident(pid_t pid) {
  Resident r;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) r.now_mb = std::stod(line.substr(6)) / 1024.0;
    if (line.starts_with("VmHWM:")) r.peak_mb = std::stod(line.substr(6)) / 1024.0;
  }
  return r;
}

// Starts the peak of resident memory of this process afresh.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct ThreadTime {
  std::string name;
  std::uint64_t ns = 0;  // processor time so far
};

// Every live thread of this process by thread id, with its name and processor time (from the
// scheduler's own account, in ns).
inline std::map<pid_t, ThreadTime> thread_times() {
  std::map<pid_t, ThreadTime> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    ThreadTime t;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, t.name);
    std::ifstream sched(task.path() / "schedstat");
    if (!(sched >> t.ns)) continue;  // the thread ended meanwhile
    out[static_cast<pid_t>(std::stol(task.path().filename().string()))] = t;
  }
  return out;
}

}  // namespace tvl::bench
