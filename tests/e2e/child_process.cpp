/*
 * Prepares a program for execve, and watches or reaps the child process from outside. The
 * ChildImage constructor gathers strings and pointer arrays, so that exec(), called after a fork,
 * has only system calls left to make. Once tryReap or reapWithin has reaped a pid, it must not be
 * waited for again. The /proc readers treat a process that vanished between two looks as not
 * found.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace lofra::e2e {

const char* lofraBinary() {
  return LOFRA_BINARY;
}

std::vector<std::string> withLofra(std::vector<std::string> argv) {
#ifdef LOFRA_RUNNER_ARGS
  for (const char* word : {LOFRA_RUNNER_ARGS}) argv.emplace_back(word);
  argv.emplace_back(LOFRA_PROGRAM);
#else
  argv.emplace_back(lofraBinary());
#endif
  return argv;
}

namespace {

// The numbers of read(2) and openat(2) as /proc/<pid>/syscall gives them: under qemu-user the
// calls that wait are the emulator's, made with this machine's numbers.
#ifdef LOFRA_HOST_SYS_READ
constexpr long kReadCall = LOFRA_HOST_SYS_READ;
constexpr long kOpenatCall = LOFRA_HOST_SYS_OPENAT;
#else
constexpr long kReadCall = SYS_read;
constexpr long kOpenatCall = SYS_openat;
#endif

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.signal != 0) return out << "killed by signal " << status.signal;
  return out << "exit status " << status.code;
}

namespace {

ExitStatus decode(int wstatus) {
  if (WIFSIGNALED(wstatus)) return ExitStatus::killedBy(WTERMSIG(wstatus));
  return ExitStatus::exited(WEXITSTATUS(wstatus));
}

// Without an '=' find gives npos and the whole entry is the name: "TERM", "TERM=" and "TERM=dumb"
// all name TERM.
std::string_view nameOf(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

bool namedIn(const std::vector<std::string>& env, std::string_view name) {
  return std::any_of(env.begin(), env.end(),
                     [&](const std::string& e) { return nameOf(e) == name; });
}

}  // namespace

ChildImage::ChildImage(std::string dir, std::vector<std::string> argv,
                       const std::vector<std::string>& env)
    : dir_(std::move(dir)), argv_(std::move(argv)) {
  // The child gets its terminal type from us, and no size hints that could override the pty's.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = nameOf(*entry);
    if (name != "TERM" && name != "COLUMNS" && name != "LINES" && !namedIn(env, name)) {
      env_.emplace_back(*entry);
    }
  }
  // A bare TERM in env stops this default, and the filter below then drops it, so the child gets
  // no TERM at all.
  if (!namedIn(env, "TERM")) env_.emplace_back("TERM=xterm-256color");
  // A NAME without '=' leaves NAME out.
  std::copy_if(env.begin(), env.end(), std::back_inserter(env_),
               [](const std::string& e) { return e.find('=') != std::string::npos; });
  // Pointers are taken only once both vectors are complete: growth moves the strings, and a short
  // one keeps its characters inside itself.
  for (auto& arg : argv_) argvPtrs_.push_back(arg.data());
  argvPtrs_.push_back(nullptr);
  for (auto& var : env_) envPtrs_.push_back(var.data());
  envPtrs_.push_back(nullptr);
}

void ChildImage::exec() const {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  // Ignored signals would stay ignored across execve. The calls for SIGKILL and SIGSTOP fail,
  // which changes nothing.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
  // SIGQUIT and SIGABRT tests must not leave core files behind.
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (chdir(dir_.c_str()) != 0) _exit(126);
  execve(argvPtrs_[0], argvPtrs_.data(), envPtrs_.data());
  _exit(127);
}

std::optional<ExitStatus> tryReap(pid_t pid, rusage* usage) {
  int wstatus = 0;
  pid_t got = wait4(pid, &wstatus, WNOHANG, usage);
  // wait4 gives 0 while the child runs and -1 on an error such as a pid already reaped; both
  // become nothing.
  if (got == pid) return decode(wstatus);
  return std::nullopt;
}

std::optional<ExitStatus> reapWithin(pid_t pid, std::chrono::milliseconds guard) {
  auto deadline = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = tryReap(pid)) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A guard of zero comes here at once. SIGKILL cannot be caught, so the blocking waitpid ends;
  // its status is dropped even if the child exited by itself.
  kill(pid, SIGKILL);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return std::nullopt;
}

std::string procText(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) text.clear();
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

double cpuSecondsOf(pid_t pid) {
  const std::string stat = procText(pid, "stat");
  // The command name in parentheses may itself hold spaces and ')', so fields are counted from the
  // last one.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long utime = 0, stime = 0;
  // Two characters on is field 3, the state; eleven fields are skipped to reach 14 and 15, user
  // and system time in clock ticks. At 100 ticks a second, 150 and 50 give 2.0 seconds.
  std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
              &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool blockedReading(pid_t pid, const std::filesystem::path& path) {
  std::istringstream syscallFile(procText(pid, "syscall"));
  long number = -1;
  std::string fd;
  // For a process that is not blocked the file says "running", and reading number fails. The
  // descriptor is hexadecimal, such as 0x5, so it is taken as text for stol.
  if (!(syscallFile >> number >> fd) || number != kReadCall) return false;
  std::error_code error;
  auto target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(std::stol(fd, nullptr, 16)), error);
  // The link holds the kernel's absolute path, so path must be absolute and free of symbolic links
  // to match.
  return !error && target == path;
}

bool blockedOpening(pid_t pid) {
  std::istringstream syscallFile(procText(pid, "syscall"));
  long number = -1;
  return syscallFile >> number && number == kOpenatCall;
}

pid_t lofraChild(pid_t parent) {
  namespace fs = std::filesystem;
  // The program's own file, or the emulator's or loader's that runs it in a cross build.
  const fs::path binary = fs::canonical(LOFRA_PROCESS_IMAGE);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = procText(std::stoi(name), "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int itsParent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &itsParent) != 2) continue;
    std::error_code error;
    // Between fork and exec a child still shows its parent's image, so it matches only after exec.
    // An unreadable link gives an empty path, which never equals binary.
    if (itsParent == parent && fs::read_symlink(entry.path() / "exe", error) == binary) {
      return std::stoi(name);
    }
  }
  return -1;
}

}  // namespace lofra::e2e
