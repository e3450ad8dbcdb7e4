#include "child_process.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace lofra::e2e {

const char* lofraBinary() {
  return LOFRA_BINARY;
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.signal != 0) return out << "killed by signal " << status.signal;
  return out << "exit status " << status.code;
}

namespace {

ExitStatus decode(int wstatus) {
  if (WIFSIGNALED(wstatus)) return ExitStatus::killedBy(WTERMSIG(wstatus));
  return ExitStatus::exited(WEXITSTATUS(wstatus));
}

bool inheritedVariable(const char* entry) {
  // The child gets its terminal type from us, and no size hints that could override the pty's.
  for (const char* name : {"TERM=", "COLUMNS=", "LINES="}) {
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return false;
  }
  return true;
}

}  // namespace

ChildImage::ChildImage(std::string dir, std::vector<std::string> argv)
    : dir_(std::move(dir)), argv_(std::move(argv)) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (inheritedVariable(*entry)) env_.emplace_back(*entry);
  }
  env_.emplace_back("TERM=xterm-256color");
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
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
  // SIGQUIT and SIGABRT tests must not leave core files behind.
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (chdir(dir_.c_str()) != 0) _exit(126);
  execve(argvPtrs_[0], argvPtrs_.data(), envPtrs_.data());
  _exit(127);
}

std::optional<ExitStatus> tryReap(pid_t pid) {
  int wstatus = 0;
  pid_t got = waitpid(pid, &wstatus, WNOHANG);
  if (got == pid) return decode(wstatus);
  return std::nullopt;
}

std::optional<ExitStatus> reapWithin(pid_t pid, std::chrono::milliseconds guard) {
  auto deadline = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = tryReap(pid)) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return std::nullopt;
}

pid_t lofraChild(pid_t parent) {
  namespace fs = std::filesystem;
  const fs::path binary = fs::canonical(lofraBinary());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream statFile(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int itsParent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &itsParent) != 2) continue;
    std::error_code error;
    if (itsParent == parent && fs::read_symlink(entry.path() / "exe", error) == binary) {
      return std::stoi(name);
    }
  }
  return -1;
}

int openTestPty(int& slave, int rows) {
  int master = -1;
  winsize size{static_cast<unsigned short>(rows), 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return master;
}

}  // namespace lofra::e2e
