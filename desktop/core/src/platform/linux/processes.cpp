#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <string_view>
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

// The first bytes of the file `path` (under the folder `at`) with one read; none when it cannot be
// opened or read, or is empty.
std::optional<std::string_view> read_head(int at, const char* path, std::span<char> buf) {
  int fd = ::openat(at, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ssize_t n;
  do n = ::read(fd, buf.data(), buf.size());
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return std::string_view(buf.data(), static_cast<std::size_t>(n));
}

std::optional<std::string> argv_zero(const std::string& cmdline_path) {
  char buf[kArgvHead];
  const auto got = read_head(AT_FDCWD, cmdline_path.c_str(), buf);
  if (!got) return std::nullopt;
  std::string_view head = *got;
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

// What the kernel last did to the process table, from `<root>/loadavg`: the last process id it
// gave and the number of tasks. While both stay as they were no task started (each takes a new
// id) and so none ended either (each end lowers the count).
struct TableMark {
  std::uint64_t last_id = 0;
  std::uint64_t tasks = 0;
  bool operator==(const TableMark&) const = default;
};

// The line is short ("0.20 0.18 0.12 1/80 11206"); more than this is not the kernel's.
constexpr std::size_t kLoadavgBytes = 128;

std::optional<TableMark> table_mark(int root) {
  char buf[kLoadavgBytes];
  const auto got = read_head(root, "loadavg", buf);
  if (!got || got->size() == sizeof buf) return std::nullopt;
  std::string_view line = *got;
  if (line.back() == '\n') line.remove_suffix(1);
  // The fourth field is running/tasks, the fifth the last id.
  const auto slash = line.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto blank = line.find(' ', slash);
  if (blank == std::string_view::npos) return std::nullopt;
  const auto tasks = text::unsigned_decimal64(line.substr(slash + 1, blank - slash - 1));
  const auto last = text::unsigned_decimal64(line.substr(blank + 1));
  if (!tasks || !last) return std::nullopt;
  return TableMark{*last, *tasks};
}

// The inode number of the first process-id namespace, fixed by the kernel. Only there does every
// new task anywhere take an id the mark sees (a task of a sibling namespace does not).
constexpr std::string_view kRootPidNamespace = "pid:[4026531836]";

bool in_root_pid_namespace(int root) {
  char buf[64];
  const auto n = ::readlinkat(root, "self/ns/pid", buf, sizeof buf);
  return n > 0 && std::string_view(buf, static_cast<std::size_t>(n)) == kRootPidNamespace;
}

// The owner and inode of the process folder `name` (under the folder `at`); none when it is gone.
std::optional<struct stat> folder_stat(int at, const char* name) {
  struct stat st {};
  if (::fstatat(at, name, &st, 0) != 0) return std::nullopt;
  return st;
}

// Whether the process folder `path` (under the folder `at`) belongs to this user: the kernel
// gives /proc/<pid> the owner of the process, so one stat tells before anything else is read.
bool own_process(int at, const char* path) {
  const auto st = folder_stat(at, path);
  return st && st->st_uid == ::geteuid();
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

// The table with the mark read before the walk that made it (none when it could not be read), and
// its own processes as last handed out, shared until one of them changes.
struct Known {
  KnownTable table;
  std::optional<TableMark> mark;
  ProcessSnapshot entries = std::make_shared<const std::vector<ProcessEntry>>();
};

bool by_pid(const KnownProcess& a, const KnownProcess& b) { return a.pid < b.pid; }

// A process is looked at in full (owner, image, arguments) at each scan while it is young, since
// a new process takes its names when it runs its program (a fork then exec, a Windows layer
// renaming itself), and then only every `pace.refresh`. Between, a scan reads nothing of it but
// its entry in /proc, whose inode number is its folder's own: a new process under a reused id
// differs. While the kernel's mark says no task started or ended since the last walk, a scan
// makes no walk: the processes are those the last one found, and those due for a look are read
// by their folders.
class LinuxProcesses final : public Processes {
 public:
  LinuxProcesses(ScanPace pace, std::string root)
      : pace_(pace),
        root_(std::move(root)),
        root_fd_(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        marked_(root_fd_ >= 0 && in_root_pid_namespace(root_fd_)) {}
  ~LinuxProcesses() override {
    if (root_fd_ >= 0) ::close(root_fd_);
  }
  LinuxProcesses(const LinuxProcesses&) = delete;
  LinuxProcesses& operator=(const LinuxProcesses&) = delete;

  ProcessSnapshot snapshot() const override {
    if (root_fd_ < 0) return nullptr;
    // Every scan starts from the last published table, shared, never taken out: scans at the
    // same time each find what is known, and the last to finish publishes.
    std::shared_ptr<const Known> known;
    {
      std::lock_guard lock(mutex_);
      known = known_;
    }
    const auto now = std::chrono::steady_clock::now();
    // Read before the walk: a task started during it changes the mark the next scan reads.
    const auto mark = marked_ ? table_mark(root_fd_) : std::nullopt;
    if (mark && known->mark == mark)
      if (auto out = without_walk(*known, now)) return out;
    return walk(*known, mark, now);
  }

  std::expected<ProcessInfo, InspectFailure> inspect(std::uint32_t pid) const override {
    const std::string dir = root_ + "/" + std::to_string(pid);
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
  bool due(const KnownProcess& k, std::chrono::steady_clock::time_point now) const {
    return k.read_at == std::chrono::steady_clock::time_point{} || now - k.first_seen < pace_.settle ||
           now - k.read_at >= pace_.refresh;
  }

  // A full look at the process of the folder `name`, `st` its folder's stat.
  void look_at(KnownProcess& k, const char* name, const struct stat& st,
               std::chrono::steady_clock::time_point now) const {
    k.own = st.st_uid == ::geteuid();
    k.entry = k.own ? std::make_shared<const ProcessEntry>(entry_of(k.pid, root_ + "/" + name)) : nullptr;
    k.read_at = now;
  }

  // The table to hand out for this user's processes `own`, in the order found: the one handed
  // out before while they are as they were, so that callers share it, else a new copy.
  static ProcessSnapshot handed_out(const std::vector<const ProcessEntry*>& own, const ProcessSnapshot& before) {
    if (std::equal(own.begin(), own.end(), before->begin(), before->end(),
                   [](const ProcessEntry* a, const ProcessEntry& b) { return *a == b; }))
      return before;
    std::vector<ProcessEntry> out;
    out.reserve(own.size());
    for (const auto* e : own) out.push_back(*e);
    return std::make_shared<const std::vector<ProcessEntry>>(std::move(out));
  }

  void publish(KnownTable table, std::optional<TableMark> mark, ProcessSnapshot entries) const {
    auto published = std::make_shared<const Known>(Known{std::move(table), mark, std::move(entries)});
    std::lock_guard lock(mutex_);
    known_ = std::move(published);
  }

  // The last walk's processes, those due for a look read again by their folders; null when one of
  // them is gone or is another process now, so that a walk is made after all. While every look
  // finds what was known, callers share the table handed out before.
  ProcessSnapshot without_walk(const Known& known, std::chrono::steady_clock::time_point now) const {
    if (std::none_of(known.table.begin(), known.table.end(), [&](const KnownProcess& k) { return due(k, now); }))
      return known.entries;
    KnownTable seen = known.table;
    std::vector<const ProcessEntry*> own;
    own.reserve(known.entries->size());
    for (auto& k : seen) {
      if (due(k, now)) {
        char name[16];
        *std::to_chars(name, name + sizeof name - 1, k.pid).ptr = '\0';
        const auto st = folder_stat(root_fd_, name);
        if (!st || st->st_ino != k.folder) return nullptr;
        look_at(k, name, *st, now);
      }
      if (k.own) own.push_back(k.entry.get());
    }
    auto out = handed_out(own, known.entries);
    publish(std::move(seen), known.mark, out);
    return out;
  }

  ProcessSnapshot walk(const Known& known, std::optional<TableMark> mark,
                       std::chrono::steady_clock::time_point now) const {
    const int fd = ::openat(root_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* proc = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!proc) {
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    // Room for the processes started since, so each table is allocated once.
    KnownTable seen;
    seen.reserve(known.table.size() + known.table.size() / 8 + 16);
    bool ascending = true;
    // This user's processes in the order found; copied into a new table only when they differ
    // from the one handed out before (a walk is mostly made for other users' tasks and threads).
    std::vector<const ProcessEntry*> own;
    own.reserve(known.entries->size() + 16);
    while (const dirent* entry = ::readdir(proc)) {
      // Process folders are named by their id; everything else in /proc is passed over.
      const auto id = text::unsigned_decimal32(entry->d_name);
      if (!id) continue;
      KnownProcess k{*id, entry->d_ino, false, now, {}, nullptr};
      auto it = std::lower_bound(known.table.begin(), known.table.end(), k, by_pid);
      if (it != known.table.end() && it->pid == *id && it->folder == entry->d_ino && entry->d_ino != 0) k = *it;
      if (due(k, now)) {
        const auto st = folder_stat(::dirfd(proc), entry->d_name);
        if (st) {
          look_at(k, entry->d_name, *st, now);
        } else {
          k.own = false;
          k.entry = nullptr;
          k.read_at = now;
        }
      }
      if (k.own) own.push_back(k.entry.get());
      if (!seen.empty() && seen.back().pid >= k.pid) ascending = false;
      seen.push_back(std::move(k));
    }
    ::closedir(proc);
    if (!ascending) std::sort(seen.begin(), seen.end(), by_pid);
    auto entries = handed_out(own, known.entries);
    publish(std::move(seen), mark, entries);
    return entries;
  }

  ScanPace pace_;
  std::string root_;
  int root_fd_ = -1;
  // Whether the kernel's mark tells every start and end this table can show.
  bool marked_ = false;
  mutable std::mutex mutex_;  // guards the pointer below, never held across the scan
  mutable std::shared_ptr<const Known> known_ = std::make_shared<const Known>();
};

}  // namespace

std::unique_ptr<Processes> make_processes(ScanPace pace, std::string root) {
  return std::make_unique<LinuxProcesses>(pace, std::move(root));
}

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
