// A stand-in for the programs the program starts (browser, link opener, installer, the program
// itself), for the tests of what a started program inherits. With TVL_FD_REPORT naming a folder
// it writes <folder>/<pid>: its arguments on the first line, then one line per open descriptor,
// "<number> <what it names>". It then stays alive (a minute at most) when its first argument is
// "--stay", else it ends with 0.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (const char* folder = std::getenv("TVL_FD_REPORT")) {
    std::string text;
    for (int i = 1; i < argc; ++i) text += std::string(i > 1 ? " " : "") + argv[i];
    text += '\n';
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return 2;
    while (const dirent* e = ::readdir(fds)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(fds)) continue;
      char target[4096];
      auto n = ::readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target - 1);
      target[n < 0 ? 0 : n] = '\0';
      text += std::string(e->d_name) + " " + target + "\n";
    }
    ::closedir(fds);
    // Written under a temporary name first, so a reader sees whole reports only.
    const std::string file = std::string(folder) + "/" + std::to_string(::getpid());
    std::FILE* out = std::fopen((file + ".tmp").c_str(), "we");
    if (!out) return 3;
    std::fputs(text.c_str(), out);
    std::fclose(out);
    std::rename((file + ".tmp").c_str(), file.c_str());
  }
  if (argc > 1 && std::strcmp(argv[1], "--stay") == 0) ::sleep(60);
  return 0;
}
