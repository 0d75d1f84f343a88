#include "platform/threads.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <sys/resource.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "runtime/thread.hpp"

namespace tvl::platform {

void block_stop_signals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

// The main thread's heap and one for all other threads.
constexpr int kHeapArenas = 2;

void share_thread_heaps() { ::mallopt(M_ARENA_MAX, kHeapArenas); }

std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

namespace {

// The kernel's scheduling attributes (its first version); the C library has no wrapper. For the
// normal policy `sched_runtime` is the turn the thread asks for, 0 for the default.
struct SchedAttr {
  std::uint32_t size = sizeof(SchedAttr);
  std::uint32_t sched_policy = 0;
  std::uint64_t sched_flags = 0;
  std::int32_t sched_nice = 0;
  std::uint32_t sched_priority = 0;
  std::uint64_t sched_runtime = 0;
  std::uint64_t sched_deadline = 0;
  std::uint64_t sched_period = 0;
};

std::optional<SchedAttr> sched_attr_of_this_thread() {
  SchedAttr a;
  if (syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0) return std::nullopt;
  return a;
}

// Sets the calling thread's turn, keeping its policy and nice value; only for the normal and
// batch policies.
bool set_turn(SchedAttr a, std::uint64_t turn_ns) {
  if (a.sched_policy != SCHED_OTHER && a.sched_policy != SCHED_BATCH) return false;
  a.size = sizeof a;
  a.sched_flags = 0;
  a.sched_runtime = turn_ns;
  return syscall(SYS_sched_setattr, 0, &a, 0) == 0;
}

void* run_job(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

// The nice value of "below normal".
constexpr int kBelowNormalNice = 5;

// The thread that kept the priority the process started with: it runs the jobs handed to it, one
// at a time, for as long as the process lives. Made once, just before the process is lowered.
class Launcher {
 public:
  Launcher() {
    std::unique_lock lock(mutex_);
    runtime::start_thread("tvl-launcher", [this] { serve(); }).detach();
    cv_.wait(lock, [&] { return tid_ != 0; });
  }

  pid_t tid() const { return tid_; }

  void run(const std::function<void()>& job) {
    Job j{&job, false, nullptr};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&j);
    cv_.notify_all();
    cv_.wait(lock, [&] { return j.done; });
    if (j.error) std::rethrow_exception(j.error);
  }

 private:
  struct Job {
    const std::function<void()>* fn;
    bool done = false;
    std::exception_ptr error;
  };

  void serve() {
    std::unique_lock lock(mutex_);
    tid_ = ::gettid();
    cv_.notify_all();
    for (;;) {
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      auto* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      std::exception_ptr error;
      try {
        (*job->fn)();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      job->error = error;
      job->done = true;
      cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job*> jobs_;
  pid_t tid_ = 0;
};

std::mutex launcher_mutex;
Launcher* launcher = nullptr;  // made by the first lowering; never freed, as its thread never ends

}  // namespace

bool lower_process_priority() {
  pid_t kept = 0;
  {
    std::lock_guard lock(launcher_mutex);
    if (!launcher) launcher = new Launcher();
    kept = launcher->tid();
  }
  // The nice value belongs to each thread: every one but the launcher is lowered by its id.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const auto name = entry.path().filename().string();
    const auto tid = static_cast<id_t>(std::strtoul(name.c_str(), nullptr, 10));
    if (tid != 0 && static_cast<pid_t>(tid) != kept && static_cast<pid_t>(tid) != ::gettid())
      (void)setpriority(PRIO_PROCESS, tid, kBelowNormalNice);
  }
  return setpriority(PRIO_PROCESS, 0, kBelowNormalNice) == 0;
}

void run_at_normal_priority(const std::function<void()>& job) {
  Launcher* l = nullptr;
  {
    std::lock_guard lock(launcher_mutex);
    l = launcher;
  }
  if (!l) {
    job();
    return;
  }
  l->run(job);
}

ShortTurnsScope::ShortTurnsScope(std::chrono::nanoseconds turn) {
  auto a = sched_attr_of_this_thread();
  if (!a) return;
  previous_ns_ = a->sched_runtime;
  changed_ = set_turn(*a, static_cast<std::uint64_t>(turn.count()));
}

ShortTurnsScope::~ShortTurnsScope() {
  if (!changed_) return;
  if (auto a = sched_attr_of_this_thread()) set_turn(*a, previous_ns_);
}

std::expected<void, std::string> run_on_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run_job, const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tvl::platform
