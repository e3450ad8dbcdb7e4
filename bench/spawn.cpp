// Runs one command and reports its wall time, CPU time, peak memory and exit status.
//
//   spawn RESULT_FILE [--take-terminal] COMMAND [ARG...]
//
// RESULT_FILE gets the child's process id at once, then "wall cpu maxrss_kib status anon_kib
// file_kib" when it has ended: the last two are the largest anonymous memory and the largest
// memory of mapped files (the program's own image and the files it maps) that the child's
// /proc/PID/status showed, looked at every millisecond while it ran (ru_maxrss counts both
// together, and a mapping of a file counts its pages, which are the page cache's). The measure is
// taken here rather than in the Python driver because a child's peak memory starts at the peak of
// the process image it was forked from: a small parent keeps that floor below anything the measured
// program uses itself. With --take-terminal the child gets a session of its own with standard input
// as its controlling terminal.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace lofra {
namespace {

double seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

// The largest RssAnon and RssFile (KiB) seen so far of a running process.
struct Resident {
  long anon = 0;
  long file = 0;

  void look(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      long* field = line.starts_with("RssAnon:")   ? &anon
                    : line.starts_with("RssFile:") ? &file
                                                   : nullptr;
      if (field != nullptr) *field = std::max(*field, std::stol(line.substr(8)));
    }
  }
};

}  // namespace
}  // namespace lofra

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: spawn RESULT_FILE [--take-terminal] COMMAND [ARG...]\n");
    return 2;
  }
  std::FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) {
    std::perror("spawn: result file");
    return 2;
  }
  const bool takeTerminal = std::strcmp(argv[2], "--take-terminal") == 0;
  char** command = argv + (takeTerminal ? 3 : 2);

  timespec started{};
  clock_gettime(CLOCK_MONOTONIC, &started);
  const pid_t child = fork();
  if (child == 0) {
    if (takeTerminal && (setsid() < 0 || ioctl(STDIN_FILENO, TIOCSCTTY, 0) < 0)) _exit(126);
    execvp(command[0], command);
    _exit(127);
  }
  if (child < 0) {
    std::perror("spawn: fork");
    return 2;
  }
  std::fprintf(result, "%d\n", static_cast<int>(child));
  std::fflush(result);

  int status = 0;
  rusage usage{};
  lofra::Resident resident;
  for (;;) {
    const pid_t ended = wait4(child, &status, WNOHANG, &usage);
    if (ended < 0) {
      std::perror("spawn: wait4");
      return 2;
    }
    if (ended == child) break;
    resident.look(child);
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  timespec ended{};
  clock_gettime(CLOCK_MONOTONIC, &ended);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(result, "%.6f %.6f %ld %d %ld %ld\n",
               lofra::seconds(ended) - lofra::seconds(started),
               lofra::seconds(usage.ru_utime) + lofra::seconds(usage.ru_stime), usage.ru_maxrss,
               code, resident.anon, resident.file);
  std::fclose(result);
  return 0;
}
