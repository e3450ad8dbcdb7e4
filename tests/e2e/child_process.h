// Starting the lofra binary as a child in a work directory, and learning how it ended.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lofra::e2e {

// The guard on every wait: generous for a loaded machine; a test never expects a duration.
inline constexpr std::chrono::milliseconds kGuard{10000};

// The path of the lofra binary under test; in a cross build, a script that starts it through
// its emulator or loader.
const char* lofraBinary();
// argv followed by the words that start the lofra binary itself, without a script between: the
// binary alone, or in a cross build its emulator or loader and then the binary. For a program
// that must see lofra's own process (a tracer, a limit).
std::vector<std::string> withLofra(std::vector<std::string> argv);

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  int code = -1;   // the exit code, -1 when a signal ended it
  int signal = 0;  // the signal that ended it, 0 after an exit
  static ExitStatus exited(int code) { return {code, 0}; }
  static ExitStatus killedBy(int signal) { return {-1, signal}; }
  bool operator==(const ExitStatus&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// What the child runs: argv and environment, prepared before fork so that the child itself
// calls nothing but async-signal-safe functions.
class ChildImage {
 public:
  // argv (the lofra binary without arguments by default) in directory dir, with this process's
  // environment but TERM=xterm-256color, no COLUMNS or LINES, and the NAME=value entries of env
  // in place of any of the same name (a NAME alone leaves NAME out).
  explicit ChildImage(std::string dir, std::vector<std::string> argv = {lofraBinary()},
                      const std::vector<std::string>& env = {});
  // In the forked child: default signal actions, nothing blocked, no core file, into the
  // directory, exec. Never returns (exit status 127 when exec fails).
  [[noreturn]] void exec() const;

 private:
  std::string dir_;
  std::vector<std::string> argv_;
  std::vector<std::string> env_;
  std::vector<char*> argvPtrs_;
  std::vector<char*> envPtrs_;
};

// The text of /proc/<pid>/<name>, or "" when it cannot be read. A process may end between the
// open and the read of its files, and the read then fails with ESRCH: to a test that polls
// for a state, that is one more look that did not find it.
std::string procText(pid_t pid, const char* name);

// True when pid sleeps in read(2) on the file at path: all it was given so far is used up.
bool blockedReading(pid_t pid, const std::filesystem::path& path);
// True when pid sleeps in openat(2): a FIFO's open waits there for a writer.
bool blockedOpening(pid_t pid);

// The lofra process whose parent is parent (by default this test process), or -1.
pid_t lofraChild(pid_t parent = getpid());

// The status of pid if it has ended, without waiting; usage, when given, gets the resources it
// used.
std::optional<ExitStatus> tryReap(pid_t pid, rusage* usage = nullptr);
// The CPU seconds pid has used so far, from /proc; 0 when it is not there.
double cpuSecondsOf(pid_t pid);
// Waits for pid up to the guard; when it runs out, kills pid with SIGKILL, reaps it and
// returns nothing.
std::optional<ExitStatus> reapWithin(pid_t pid, std::chrono::milliseconds guard = kGuard);

}  // namespace lofra::e2e
