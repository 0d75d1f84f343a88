// An in-process mutation driver for the fuzz targets, built with the sanitizers (or without them,
// then catching only crashes): it reads a target's seed inputs, mutates them (bit flips, byte runs,
// cuts, copies, splices and tokens of the formats) and runs the target on each, a fixed number of
// times or for a time. A sanitizer report or a crash ends the run after the input is saved; an
// input that runs too long is a hang.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "targets.hpp"

// The sanitizers' runtime defines it; a build without them links with it null.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

// One input longer than this (seconds) is a hang.
constexpr unsigned kHangSeconds = 10;
// Mutated inputs stay below this size.
constexpr std::size_t kMaxInput = 1u << 16;
// Up to this many mutations are stacked on one input.
constexpr int kMaxStack = 8;

const std::string* g_current = nullptr;
const char* g_target = "";

// Saves the input that is running when the process dies, for reproducing it with --replay.
void save_current() {
  if (!g_current) return;
  std::string name = std::string("crash-") + g_target + ".bin";
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return;
  std::fwrite(g_current->data(), 1, g_current->size(), f);
  std::fclose(f);
  std::fprintf(stderr, "fuzz: the input is saved as %s\n", name.c_str());
}

// Without the sanitizers a crash is seen by its signal: the input is saved and the signal ends the
// process as it would have.
void on_crash(int sig) {
  save_current();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_hang(int) {
  static const char text[] = "fuzz: an input ran too long (hang)\n";
  (void)!::write(2, text, sizeof text - 1);
  save_current();
  std::_Exit(3);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::vector<std::string> tokens) : rng_(seed), tokens_(std::move(tokens)) {}

  std::string mutate(std::string in, const std::vector<std::string>& seeds) {
    int n = 1 + below(kMaxStack);
    for (int i = 0; i < n; ++i) step(in, seeds);
    if (in.size() > kMaxInput) in.resize(kMaxInput);
    return in;
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void step(std::string& s, const std::vector<std::string>& seeds) {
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
      case 6:  // splice with another seed
        if (!seeds.empty()) {
          const auto& other = seeds[below(seeds.size())];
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
               "usage: tvl_fuzz <target> <seed folder> [--runs N] [--seconds S] [--seed X]\n"
               "       tvl_fuzz <target> --replay <file>\ntargets:");
  for (const auto& t : tvl::fuzz::targets()) std::fprintf(stderr, " %s", t.name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const tvl::fuzz::Target* target = nullptr;
  for (const auto& t : tvl::fuzz::targets())
    if (std::strcmp(t.name, argv[1]) == 0) target = &t;
  if (!target) return usage();
  g_target = target->name;
  if (__sanitizer_set_death_callback) {
    __sanitizer_set_death_callback(save_current);
  } else {
    for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL}) ::signal(sig, on_crash);
  }
  ::signal(SIGALRM, on_hang);

  if (std::strcmp(argv[2], "--replay") == 0) {
    if (argc < 4) return usage();
    auto input = read_file(argv[3]);
    g_current = &input;
    target->run(input);
    std::printf("fuzz %s: the input ran cleanly\n", target->name);
    return 0;
  }

  std::uint64_t runs = 0, seconds = 0, seed = 1;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
    else return usage();
  }
  if (runs == 0 && seconds == 0) runs = 1000;

  std::vector<std::string> seeds;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(argv[2], ec))
    if (e.is_regular_file()) seeds.push_back(read_file(e.path()));
  if (seeds.empty()) {
    std::fprintf(stderr, "fuzz: no seed inputs in %s\n", argv[2]);
    return 2;
  }

  Mutator mutator(seed, target->tokens);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::uint64_t done = 0;
  // The seeds themselves first, then mutations of them.
  for (const auto& s : seeds) {
    g_current = &s;
    ::alarm(kHangSeconds);
    target->run(s);
    ++done;
  }
  std::mt19937_64 pick(seed ^ 0x9e3779b97f4a7c15ull);
  while (runs ? done < runs : std::chrono::steady_clock::now() < end) {
    auto input = mutator.mutate(seeds[pick() % seeds.size()], seeds);
    g_current = &input;
    ::alarm(kHangSeconds);
    target->run(input);
    ++done;
  }
  ::alarm(0);
  g_current = nullptr;
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fuzz %s: %llu inputs in %.1f s, no crash, no sanitizer report, no hang\n", target->name,
              static_cast<unsigned long long>(done), took);
  return 0;
}
