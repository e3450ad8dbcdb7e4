#include "platform/tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "testing/emulation.h"
#include "testing/pseudo_terminal.h"
#include "vt/display.h"

namespace lofra {
namespace {

using Pty = testing::PseudoTerminal;

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  // The next byte from the child, or 0 when none came within 10 s (a hang guard, not a timing).
  char next() const {
    pollfd p{fd[0], POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, 10000) == 1 && ::read(fd[0], &c, 1) == 1) return c;
    return 0;
  }
};

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool isRaw(const termios& t) {
  return (t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 &&
         (t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP)) == 0 &&
         (t.c_oflag & OPOST) == 0 && (t.c_cflag & CSIZE) == CS8 && t.c_cc[VMIN] == 1 &&
         t.c_cc[VTIME] == 0;
}

// The restore string each Tty here is given, and must send at every end.
std::string_view expectedRestore() {
  return Display::restoreSequence();
}

// What a death by a signal sends: the restore string, then CR LF to the start of the next row.
std::string expectedEnding() {
  return std::string(expectedRestore()) + "\r\n";
}

bool handlerIsDefault(int sig) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa.sa_handler == SIG_DFL;
}

void throwLost() {
  throw std::runtime_error("lost");
}
void (*volatile gThrower)() = throwLost;

enum class ChildDoes { wait, throwUncaught, ignoreHangup };

// A child that starts a Tty on the pty, says 'r', then reports each wait that came back
// because of a signal: 'c' for a return from a stop, 'w' and the columns for a resize.
pid_t startChild(const Pty& pty, const Pipe& report, ChildDoes does) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // A group of its own whose parent is in the same session: a stop signal really stops it.
  ::setpgid(0, 0);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // The report of an uncaught exception is expected; keep it out of the test log.
  if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 2);
  if (does == ChildDoes::ignoreHangup) ::signal(SIGHUP, SIG_IGN);  // as nohup starts it
  Tty t;
  if (!t.start(pty.slave(), pty.slave(), expectedRestore())) ::_exit(10);
  const int out = report.fd[1];
  if (::write(out, "r", 1) != 1) ::_exit(11);
  if (does == ChildDoes::throwUncaught) []() noexcept { gThrower(); }();
  for (;;) {
    if (t.waitReadable(-1) != Tty::Wait::interrupted) continue;
    if (t.takeContinued() && ::write(out, "c", 1) != 1) ::_exit(12);
    if (t.takeResized()) {
      const char msg[2] = {'w', static_cast<char>(t.cols())};
      if (::write(out, msg, 2) != 2) ::_exit(13);
    }
  }
}

TEST(Tty, RawModeIsSetAndTheSettingsComeBackExactly) {
  Pty pty;
  ASSERT_GE(pty.slave(), 0);
  const termios before = pty.settings();
  ASSERT_TRUE(handlerIsDefault(SIGTERM));
  {
    Tty t;
    ASSERT_TRUE(t.start(pty.slave(), pty.slave(), expectedRestore()));
    EXPECT_TRUE(isRaw(pty.settings()));
    EXPECT_FALSE(handlerIsDefault(SIGTERM));
    Tty second;
    EXPECT_FALSE(second.start(pty.slave(), pty.slave(), expectedRestore()))
        << "one real terminal at a time";
    t.restore();
    EXPECT_TRUE(sameSettings(before, pty.settings()));
    EXPECT_TRUE(handlerIsDefault(SIGTERM));
    EXPECT_EQ(pty.drain(5000), expectedRestore());
    t.restore();
    EXPECT_EQ(pty.drain(), "") << "a second restore sends nothing";
  }
  {
    Tty t;
    ASSERT_TRUE(t.start(pty.slave(), pty.slave(), expectedRestore()));
  }
  EXPECT_TRUE(sameSettings(before, pty.settings())) << "the destructor restores";
}

TEST(Tty, StartOnANonTerminalChangesNothing) {
  Pipe pipe;
  Tty t;
  EXPECT_FALSE(t.start(pipe.fd[0], pipe.fd[1], expectedRestore()));
  EXPECT_TRUE(handlerIsDefault(SIGTERM));
  EXPECT_TRUE(handlerIsDefault(SIGTSTP));
}

TEST(Tty, KeysArriveUntranslatedAndAHangupIsSeen) {
  Pty pty;
  Tty t;
  ASSERT_TRUE(t.start(pty.slave(), pty.slave(), expectedRestore()));
  EXPECT_EQ(t.waitReadable(0), Tty::Wait::timeout);
  std::uint8_t buf[64];
  EXPECT_EQ(t.readAvailable(buf, sizeof buf), 0);
  // CR, Ctrl-C, Ctrl-Z, Ctrl-\, Ctrl-S, Ctrl-Q, Ctrl-V, Ctrl-O and DEL all arrive as bytes.
  const std::string keys = "a\rb\x03\x1a\x1c\x13\x11\x16\x0f\x7f\n";
  ASSERT_EQ(::write(pty.master(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  std::string got;
  while (got.size() < keys.size() && t.waitReadable(5000) == Tty::Wait::readable) {
    const long n = t.readAvailable(buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, keys);
  EXPECT_EQ(pty.drain(), "") << "no echo";
  pty.closeMaster();
  EXPECT_EQ(t.waitReadable(5000), Tty::Wait::hangup);
  EXPECT_EQ(t.readAvailable(buf, sizeof buf), -1);
}

// A child with the terminal in raw mode ends by sig, sent from outside or raised by an uncaught
// exception: the settings come back, the restore string is written, the signal ends it.
void expectEndingBy(int sig, ChildDoes does) {
  SCOPED_TRACE(std::string(strsignal(sig)) +
               (does == ChildDoes::throwUncaught ? ", uncaught exception" : ""));
  Pty pty;
  Pipe report;
  const termios before = pty.settings();
  const pid_t pid = startChild(pty, report, does);
  ASSERT_EQ(report.next(), 'r');
  if (does == ChildDoes::wait) ::kill(pid, sig);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), sig);
  EXPECT_TRUE(sameSettings(before, pty.settings()));
  EXPECT_EQ(pty.drain(5000), expectedEnding());
}

TEST(Tty, EndingSignalsRestoreTheSettingsAndStillEndTheProcess) {
  // A hang-up writes the restore string too, as far as the terminal takes it without waiting.
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGABRT}) expectEndingBy(sig, ChildDoes::wait);
  expectEndingBy(SIGABRT, ChildDoes::throwUncaught);
}

TEST(Tty, CrashSignalsFromOutsideRestoreTheSettingsAndStillEndTheProcess) {
  LOFRA_SKIP_UNDER_EMULATOR(
      "a crash signal sent to qemu-user from outside can end the emulator by SIGSEGV before "
      "the program's handler runs");
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE}) expectEndingBy(sig, ChildDoes::wait);
}

TEST(Tty, ASignalIgnoredAtStartStaysIgnored) {
  Pty pty;
  Pipe report;
  const pid_t pid = startChild(pty, report, ChildDoes::ignoreHangup);
  ASSERT_EQ(report.next(), 'r');
  ::kill(pid, SIGHUP);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(Tty, AStopRestoresAndTheReturnSetsRawModeAgain) {
  for (const int stop : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(strsignal(stop));
    Pty pty;
    Pipe report;
    const termios before = pty.settings();
    const pid_t pid = startChild(pty, report, ChildDoes::wait);
    ASSERT_EQ(report.next(), 'r');
    ::kill(pid, stop);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status));
    if (stop == SIGTSTP) {
      // The shell gets its terminal back as it was.
      EXPECT_TRUE(sameSettings(before, pty.settings()));
      EXPECT_EQ(pty.drain(5000), expectedRestore());
    }
    ::kill(pid, SIGCONT);
    EXPECT_EQ(report.next(), 'c');
    EXPECT_TRUE(isRaw(pty.settings()));
    // A resize interrupts the wait and is reported with the new size.
    pty.setSize(100, 30);
    ::kill(pid, SIGWINCH);
    EXPECT_EQ(report.next(), 'w');
    EXPECT_EQ(report.next(), 100);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

}  // namespace
}  // namespace lofra
