#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/factories.hpp"
#include "platform/processes.hpp"
#include "text/decimal.hpp"

namespace tvl::platform {

namespace {

enum class Read { Ok, Denied, Gone, Missing };

Read read_link(const std::string& path, std::string& out) {
  std::string buf(4096, '\0');
  auto n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) {
    if (errno == EACCES || errno == EPERM) return Read::Denied;
    if (errno == ESRCH) return Read::Gone;
    return Read::Missing;
  }
  buf.resize(static_cast<std::size_t>(n));
  out = std::move(buf);
  return Read::Ok;
}

Read read_all(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return Read::Denied;
    return Read::Gone;
  }
  out.clear();
  char buf[4096];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return err == EACCES || err == EPERM ? Read::Denied : Read::Gone;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return Read::Ok;
}

// Base name under either separator: argv[0] of a program run through a Windows layer carries '\'.
std::string base_name(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<std::string> split_args(const std::string& raw) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// One command-line text as Windows shows it: blanks between arguments, arguments holding a blank
// in double quotes.
std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    if (a.empty() || a.find_first_of(" \t") != std::string::npos)
      out += '"' + a + '"';
    else
      out += a;
  }
  return out;
}

// The first argument of a process: only the head of its arguments is read, which holds argv[0]
// for any sensible program (a scan reads it for every process every few seconds).
constexpr std::size_t kArgvHead = 4096;

std::optional<std::string> argv_zero(const std::string& cmdline_path) {
  int fd = ::open(cmdline_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[kArgvHead];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view head(buf, static_cast<std::size_t>(n));
  head = head.substr(0, head.find('\0'));
  if (head.empty()) return std::nullopt;
  return std::string(head);
}

// A snapshot entry: the image's base name and, when it differs, argv[0]'s.
ProcessEntry entry_of(std::uint32_t pid, const std::string& dir) {
  ProcessEntry e{pid, {}};
  std::string text;
  const auto exe = read_link(dir + "/exe", text);
  // Kernel threads and unreaped processes have no image and no arguments: the scan skips
  // their command line (on a desktop about half of all ids).
  if (exe == Read::Missing) return e;
  if (exe == Read::Ok) e.names.push_back(base_name(text));
  if (auto first = argv_zero(dir + "/cmdline")) {
    auto argv0 = base_name(*first);
    if (std::find(e.names.begin(), e.names.end(), argv0) == e.names.end()) e.names.push_back(argv0);
  }
  return e;
}

// Whether the process folder `path` (under the folder `at`) belongs to this user: the kernel
// gives /proc/<pid> the owner of the process, so one stat tells before anything else is read.
bool own_process(int at, const char* path) {
  struct stat st {};
  return ::fstatat(at, path, &st, 0) == 0 && st.st_uid == ::geteuid();
}

// What the last scan knew of a process, another user's included (so it is not looked at again).
struct KnownProcess {
  std::uint32_t pid = 0;
  ino_t folder = 0;
  bool own = false;
  std::chrono::steady_clock::time_point first_seen;
  std::chrono::steady_clock::time_point read_at;
  // Shared by the tables of later scans while the process is not read again.
  std::shared_ptr<const ProcessEntry> entry;
};
// In ascending id order, the order /proc lists processes in: a scan finds each by bisection and
// builds the next table in one allocation.
using KnownTable = std::vector<KnownProcess>;

bool by_pid(const KnownProcess& a, const KnownProcess& b) { return a.pid < b.pid; }

// A process is looked at in full (owner, image, arguments) at each scan while it is young, since
// a new process takes its names when it runs its program (a fork then exec, a Windows layer
// renaming itself), and then only every `pace.refresh`. Between, a scan reads nothing of it but
// its entry in /proc, whose inode number is its folder's own: a new process under a reused id
// differs.
class LinuxProcesses final : public Processes {
 public:
  explicit LinuxProcesses(ScanPace pace) : pace_(pace) {}

  std::optional<std::vector<ProcessEntry>> snapshot() const override {
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    // Every scan starts from the last published table, shared, never taken out: scans at the
    // same time each find what is known, and the last to finish publishes.
    std::shared_ptr<const KnownTable> known;
    {
      std::lock_guard lock(mutex_);
      known = known_;
    }
    // Room for the processes started since, so each table is allocated once.
    KnownTable seen;
    seen.reserve(known->size() + known->size() / 8 + 16);
    bool ascending = true;
    const auto now = std::chrono::steady_clock::now();
    std::vector<ProcessEntry> out;
    out.reserve(seen.capacity());
    while (const dirent* entry = ::readdir(proc)) {
      // Process folders are named by their id; everything else in /proc is passed over.
      const auto id = text::unsigned_decimal32(entry->d_name);
      if (!id) continue;
      KnownProcess k{*id, entry->d_ino, false, now, {}, nullptr};
      auto it = std::lower_bound(known->begin(), known->end(), k, by_pid);
      if (it != known->end() && it->pid == *id && it->folder == entry->d_ino && entry->d_ino != 0) k = *it;
      if (k.read_at == std::chrono::steady_clock::time_point{} || now - k.first_seen < pace_.settle ||
          now - k.read_at >= pace_.refresh) {
        k.own = own_process(::dirfd(proc), entry->d_name);
        k.entry = k.own ? std::make_shared<const ProcessEntry>(entry_of(*id, "/proc/" + std::string(entry->d_name)))
                        : nullptr;
        k.read_at = now;
      }
      if (k.own) out.push_back(*k.entry);
      if (!seen.empty() && seen.back().pid >= k.pid) ascending = false;
      seen.push_back(std::move(k));
    }
    ::closedir(proc);
    if (!ascending) std::sort(seen.begin(), seen.end(), by_pid);
    auto published = std::make_shared<const KnownTable>(std::move(seen));
    std::lock_guard lock(mutex_);
    known_ = std::move(published);
    return out;
  }

  std::expected<ProcessInfo, InspectFailure> inspect(std::uint32_t pid) const override {
    const std::string dir = "/proc/" + std::to_string(pid);
    if (!own_process(AT_FDCWD, dir.c_str())) return std::unexpected(InspectFailure::Gone);
    ProcessInfo info;
    std::string text;
    auto exe = read_link(dir + "/exe", text);
    if (exe == Read::Ok) info.exe = text;
    auto cmd = read_all(dir + "/cmdline", text);
    if (cmd == Read::Ok && !text.empty()) info.command_line = join_args(split_args(text));
    if (exe == Read::Gone || cmd == Read::Gone || ::access(dir.c_str(), F_OK) != 0)
      return std::unexpected(InspectFailure::Gone);
    if (exe == Read::Denied && cmd == Read::Denied) return std::unexpected(InspectFailure::AccessDenied);
    // A process that has ended but not been reaped has neither an image nor arguments.
    if (exe == Read::Missing && !info.command_line) return std::unexpected(InspectFailure::Gone);
    return info;
  }

  bool elevated() const override { return ::geteuid() == 0; }

 private:
  ScanPace pace_;
  mutable std::mutex mutex_;  // guards the pointer below, never held across the scan
  mutable std::shared_ptr<const KnownTable> known_ = std::make_shared<const KnownTable>();
};

}  // namespace

std::unique_ptr<Processes> make_processes(ScanPace pace) { return std::make_unique<LinuxProcesses>(pace); }

}  // namespace tvl::platform

// Processes watched by id and programs held open.
#include <poll.h>
#include <signal.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>

namespace tvl::platform {

namespace {
constexpr std::size_t kMaxProgramBytes = 1ull << 30;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<WatchedProcess> WatchedProcess::open(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  int fd = ::pidfd_open(static_cast<pid_t>(pid), 0);
  if (fd < 0) return std::nullopt;
  return WatchedProcess(fd, pid);
}

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(other.pid_) {}

WatchedProcess::~WatchedProcess() {
  if (fd_ >= 0) ::close(fd_);
}

bool WatchedProcess::wait_for(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

void WatchedProcess::kill() { (void)::pidfd_send_signal(fd_, SIGKILL, nullptr, 0); }

std::expected<HeldProgram, std::string> HeldProgram::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxProgramBytes) {
    ::close(fd);
    return std::unexpected(path + ": not a program file");
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    auto n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::unexpected(path + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxProgramBytes) {
      ::close(fd);
      return std::unexpected(path + ": not a program file");
    }
  }
  return HeldProgram(fd, std::move(bytes));
}

HeldProgram::HeldProgram(HeldProgram&& other) noexcept : fd_(std::exchange(other.fd_, -1)), bytes_(std::move(other.bytes_)) {}

HeldProgram::~HeldProgram() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tvl::platform
