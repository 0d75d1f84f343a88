// An in-process mutation driver for the fuzz targets: it reads a target's seed inputs, mutates
// them (bit flips, byte runs, cuts, copies, splices and tokens of the formats) and runs the target
// on each, a fixed number of times or for a time. Built in the fuzz build folder (see
// scripts/fuzz) the library calls back on every edge of its code (-fsanitize-coverage=trace-pc),
// and an input that reaches a new edge, or an edge a new number of times, joins the inputs that
// are mutated. A sanitizer report, a crash or a broken oracle ends the run after the input is
// saved; an input that runs too long is a hang.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "targets.hpp"

// Present only when the sanitizers are linked in.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));
// The undefined-behaviour checker ends the process without the death callback; ending it by
// abort lets the SIGABRT handler save the input.
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

namespace {

namespace fs = std::filesystem;

// One input that takes more processor time than this (seconds) is a hang. It is counted in
// processor time so that a run starved by busier processes (nice 19) is not taken for one.
constexpr long kHangCpuSeconds = 10;
// An input still running after this wall time (seconds) is a hang too, even if it is waiting
// rather than computing; generous, for the same starved run.
constexpr unsigned kHangWallSeconds = 300;
// Mutated inputs stay below this size.
constexpr std::size_t kMaxInput = 1u << 16;
// Up to this many mutations are stacked on one input.
constexpr int kMaxStack = 8;
// Inputs kept for new coverage, at most; later finds are still counted but not mutated.
constexpr std::size_t kMaxKept = 8192;
// The processor time is read once per this many inputs.
constexpr std::uint64_t kClockEvery = 16;

// --- coverage ---

// Edge counters of the current input, indexed by a hash of the previous and this block's address.
constexpr std::size_t kMapSize = 1u << 16;
unsigned char g_hits[kMapSize];
// Buckets of counts seen so far per edge (1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128+).
unsigned char g_seen[kMapSize];
__thread std::uintptr_t g_prev_block;
bool g_covered = false;

}  // namespace

// Called by the compiler's instrumentation at the start of every basic block of the library.
extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uintptr_t block = (pc ^ (pc >> 15)) & (kMapSize - 1);
  ++g_hits[block ^ g_prev_block];
  g_prev_block = block >> 1;
}

namespace {

unsigned char bucket(unsigned char n) {
  if (n <= 3) return static_cast<unsigned char>(1u << (n - 1));
  if (n <= 7) return 8;
  if (n <= 15) return 16;
  if (n <= 31) return 32;
  if (n <= 127) return 64;
  return 128;
}

// Folds the current input's counters into what was seen, clears them and answers whether the
// input reached something new.
bool take_coverage() {
  bool fresh = false;
  auto* words = reinterpret_cast<std::uint64_t*>(g_hits);
  for (std::size_t w = 0; w < kMapSize / 8; ++w) {
    if (!words[w]) continue;
    for (std::size_t i = w * 8; i < w * 8 + 8; ++i) {
      if (!g_hits[i]) continue;
      g_covered = true;
      auto b = bucket(g_hits[i]);
      if ((g_seen[i] & b) != b) {
        g_seen[i] |= b;
        fresh = true;
      }
      g_hits[i] = 0;
    }
  }
  return fresh;
}

std::size_t edges_seen() {
  std::size_t n = 0;
  for (auto b : g_seen) n += b != 0;
  return n;
}

// --- the running input ---

const std::string* g_current = nullptr;
const char* g_target = "";

// Saves the input that is running when the process dies, for reproducing it with --replay.
void save_current() {
  if (!g_current) return;
  char name[256];
  std::snprintf(name, sizeof name, "crash-%s.bin", g_target);
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, g_current->data(), g_current->size());
  ::close(fd);
  static const char text[] = "fuzz: the input is saved as ";
  (void)!::write(2, text, sizeof text - 1);
  (void)!::write(2, name, std::strlen(name));
  (void)!::write(2, "\n", 1);
}

// Starts both hang bounds for the next input, or stops them.
void arm_hang(bool on) {
  itimerval cpu{};
  cpu.it_value.tv_sec = on ? kHangCpuSeconds : 0;
  ::setitimer(ITIMER_PROF, &cpu, nullptr);
  ::alarm(on ? kHangWallSeconds : 0);
}

void on_hang(int) {
  static const char text[] = "fuzz: an input ran too long (hang)\n";
  (void)!::write(2, text, sizeof text - 1);
  save_current();
  std::_Exit(3);
}

// A broken oracle aborts; without the sanitizers so does a fault. Either way the input is kept.
void on_fatal(int sig) {
  save_current();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void read_folder(const fs::path& dir, std::vector<std::string>& out) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) out.push_back(read_file(e.path()));
}

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::vector<std::string> tokens) : rng_(seed), tokens_(std::move(tokens)) {}

  std::string mutate(std::string in, const std::vector<std::string>& pool) {
    int n = 1 + below(kMaxStack);
    for (int i = 0; i < n; ++i) step(in, pool);
    if (in.size() > kMaxInput) in.resize(kMaxInput);
    return in;
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void step(std::string& s, const std::vector<std::string>& pool) {
    static const char interesting[] = {0, 1, 0x7f, '\x80', '\xff', '"', '\\', '{', '}', '[', ']', ':', ',', '\r',
                                       '\n', ' ', '%', '=', '&', '?', '#', '/', '.', '-', '0', '9', 'e'};
    switch (below(9)) {
      case 0:  // flip a bit
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1 << below(8));
        break;
      case 1:  // an interesting byte
        if (!s.empty()) s[below(s.size())] = interesting[below(sizeof interesting)];
        break;
      case 2:  // insert random bytes
        {
          std::string run(1 + below(8), '\0');
          for (auto& c : run) c = static_cast<char>(below(256));
          s.insert(below(s.size() + 1), run);
        }
        break;
      case 3:  // cut a range
        if (!s.empty()) {
          auto at = below(s.size());
          s.erase(at, 1 + below(std::min<std::size_t>(s.size() - at, 64)));
        }
        break;
      case 4:  // copy a range elsewhere
        if (!s.empty()) {
          auto at = below(s.size());
          auto piece = s.substr(at, 1 + below(std::min<std::size_t>(s.size() - at, 64)));
          s.insert(below(s.size() + 1), piece);
        }
        break;
      case 5:  // a token of the format
        if (!tokens_.empty()) s.insert(below(s.size() + 1), tokens_[below(tokens_.size())]);
        break;
      case 6:  // splice with another input
        if (!pool.empty()) {
          const auto& other = pool[below(pool.size())];
          s = s.substr(0, below(s.size() + 1)) + other.substr(below(other.size() + 1));
        }
        break;
      case 7:  // repeat a range many times (deep nesting, long runs)
        if (!s.empty()) {
          auto at = below(s.size());
          auto piece = s.substr(at, 1 + below(std::min<std::size_t>(s.size() - at, 4)));
          std::string run;
          for (std::size_t i = 0, n = 1 + below(400); i < n; ++i) run += piece;
          s.insert(at, run);
        }
        break;
      default:  // a number changed
        for (std::size_t i = below(s.size() + 1); i < s.size(); ++i)
          if (s[i] >= '0' && s[i] <= '9') {
            static const char* numbers[] = {"0", "-1", "4294967296", "18446744073709551616", "1e999", "65535", "65536"};
            auto end = s.find_first_not_of("0123456789", i);
            s.replace(i, (end == std::string::npos ? s.size() : end) - i, numbers[below(std::size(numbers))]);
            break;
          }
        break;
    }
  }

  std::mt19937_64 rng_;
  std::vector<std::string> tokens_;
};

int usage() {
  std::fprintf(stderr,
               "usage: tvl_fuzz <target> <seed folder> [--runs N] [--seconds S] [--cpu-seconds S] [--seed X]\n"
               "                [--keep <folder>]\n"
               "       tvl_fuzz <target> --replay <file>\n"
               "       tvl_fuzz --list\ntargets:");
  for (const auto& t : tvl::fuzz::targets()) std::fprintf(stderr, " %s", t.name);
  std::fprintf(stderr, "\n");
  return 2;
}

// Runs one input under the hang bounds; answers whether it reached new coverage.
bool run_one(const tvl::fuzz::Target& target, const std::string& input) {
  g_current = &input;
  arm_hang(true);
  target.run(input);
  return take_coverage();
}

// Writes an input that reached new coverage into the keep folder, named by its hash.
void keep(const fs::path& dir, const std::string& input) {
  char name[32];
  std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(input));
  std::ofstream(dir / name, std::ios::binary) << input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const auto& t : tvl::fuzz::targets()) std::printf("%s\n", t.name);
    return 0;
  }
  if (argc < 3) return usage();
  const tvl::fuzz::Target* target = nullptr;
  for (const auto& t : tvl::fuzz::targets())
    if (std::strcmp(t.name, argv[1]) == 0) target = &t;
  if (!target) return usage();
  g_target = target->name;
  if (__sanitizer_set_death_callback) {
    __sanitizer_set_death_callback(save_current);
  } else {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, on_fatal);
  }
  ::signal(SIGABRT, on_fatal);
  ::signal(SIGALRM, on_hang);
  ::signal(SIGPROF, on_hang);

  if (std::strcmp(argv[2], "--replay") == 0) {
    if (argc < 4) return usage();
    auto input = read_file(argv[3]);
    g_current = &input;
    target->run(input);
    std::printf("fuzz %s: the input ran cleanly\n", target->name);
    return 0;
  }

  std::uint64_t runs = 0, seed = 1;
  double seconds = 0, cpu_limit = 0;
  std::optional<fs::path> keep_dir;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::strtod(argv[i + 1], nullptr);
    else if (std::strcmp(argv[i], "--cpu-seconds") == 0) cpu_limit = std::strtod(argv[i + 1], nullptr);
    else if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--keep") == 0) keep_dir = argv[i + 1];
    else return usage();
  }
  if (runs == 0 && seconds == 0 && cpu_limit == 0) runs = 1000;

  std::vector<std::string> pool;
  read_folder(argv[2], pool);
  const std::size_t seeds = pool.size();
  if (pool.empty()) {
    std::fprintf(stderr, "fuzz: no seed inputs in %s\n", argv[2]);
    return 2;
  }
  if (keep_dir) {
    std::error_code ec;
    fs::create_directories(*keep_dir, ec);
    read_folder(*keep_dir, pool);
  }

  Mutator mutator(seed, target->tokens);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
  const double cpu_start = cpu_seconds();
  std::uint64_t done = 0, found = 0;
  take_coverage();  // what ran before the first input is nobody's
  // The seeds and kept inputs themselves first, then mutations of them.
  for (const auto& input : pool) {
    run_one(*target, input);
    ++done;
  }
  std::mt19937_64 pick(seed ^ 0x9e3779b97f4a7c15ull);
  auto more = [&] {
    if (runs) return done < runs;
    if (done % kClockEvery != 0) return true;
    if (cpu_limit > 0 && cpu_seconds() - cpu_start >= cpu_limit) return false;
    return seconds <= 0 || std::chrono::steady_clock::now() < end;
  };
  while (more()) {
    auto input = mutator.mutate(pool[pick() % pool.size()], pool);
    if (run_one(*target, input)) {
      ++found;
      if (pool.size() < seeds + kMaxKept) {
        if (keep_dir) keep(*keep_dir, input);
        pool.push_back(std::move(input));
      }
    }
    ++done;
  }
  arm_hang(false);
  g_current = nullptr;
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  if (g_covered)
    std::printf("fuzz %s: %llu inputs, %.1f CPU s in %.1f s, %zu edges, %llu inputs with new coverage, "
                "corpus of %zu at the end (%zu seeds, %zu kept); no crash, no sanitizer report, no hang\n",
                target->name, static_cast<unsigned long long>(done), cpu, took, edges_seen(),
                static_cast<unsigned long long>(found), pool.size(), seeds, pool.size() - seeds);
  else
    std::printf("fuzz %s: %llu inputs, %.1f CPU s in %.1f s (no coverage build); "
                "no crash, no sanitizer report, no hang\n",
                target->name, static_cast<unsigned long long>(done), cpu, took);
  return 0;
}
