#include "platform/tty.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "platform/posix_files.h"

namespace lofra {

namespace {

// What the signal handlers need, set by start() before any handler is installed. A process has
// one real terminal, so this is kept once, here.
struct Saved {
  termios original{};
  termios raw{};
  int in = -1;
  int out = -1;
  // Constant bytes the caller keeps (see start); a view costs no copy and cuts nothing.
  std::string_view restore;
  std::string_view signalNote;
  std::string_view titleRestore;
  std::atomic<void (*)()> signalReport{nullptr};
  struct sigaction previous[NSIG] = {};
  std::terminate_handler previousTerminate = nullptr;
};
Saved gSaved;

static_assert(std::atomic<bool>::is_always_lock_free, "flags set by signal handlers");
std::atomic<bool> gActive{false};
std::atomic<bool> gResized{false};
std::atomic<bool> gContinued{false};
std::atomic<bool> gTitleInUse{false};
// Counts the signals that set a flag, so that a wait can tell one came since the last wait.
std::atomic<unsigned> gFlagSignals{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "counted by signal handlers");

// Every signal whose default action ends the process, so that none can leave the terminal raw;
// the real-time signals, whose numbers are known only at run time, come on top.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                  SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
// The signals that stop the program or only set a flag.
constexpr int kFlagSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

// What goes to the terminal as the settings are put back.
enum class Farewell {
  hangup,    // the line hung up: the terminal may have gone, or may still be there (a
             // multiplexer's SIGHUP), so the restore string goes out only as far as it can
  restore,   // a normal end or a stop: the cursor stays where the last frame left it
  rowBelow,  // death by a signal: the shell's next words start a row of their own
};

// Async-signal-safe. What cannot be written is lost: the terminal is gone, nobody can see it.
void writeAll(int fd, std::string_view bytes) {
  posix::writeAll(fd, bytes.data(), bytes.size());
}

// Async-signal-safe: puts the terminal back as it was found, its title first.
void putBack(Farewell farewell) {
  const bool title = gTitleInUse.exchange(false) && !gSaved.restore.empty();
  if (farewell == Farewell::hangup) {
    if (title) {
      posix::writeWithoutWaiting(gSaved.out, gSaved.titleRestore.data(),
                                 gSaved.titleRestore.size());
    }
    // A terminal that has gone answers at once (EIO); one still there but not read, or whose
    // output is held, must not keep the process from ending: nothing here waits.
    if (!gSaved.restore.empty()) {
      static constexpr std::string_view kRowBelow = "\r\n";
      posix::writeWithoutWaiting(gSaved.out, gSaved.restore.data(), gSaved.restore.size());
      posix::writeWithoutWaiting(gSaved.out, kRowBelow.data(), kRowBelow.size());
    }
    ::tcflush(gSaved.in, TCIFLUSH);
    ::tcsetattr(gSaved.in, TCSANOW, &gSaved.original);
    return;
  }
  if (title) writeAll(gSaved.out, gSaved.titleRestore);
  writeAll(gSaved.out, gSaved.restore);
  // CR LF while output processing is still off: column 1 of the next row, scrolling at the
  // bottom, as a failure report starts. Only where the restore string goes too.
  if (farewell == Farewell::rowBelow && !gSaved.restore.empty()) writeAll(gSaved.out, "\r\n");
  ::tcsetattr(gSaved.in, TCSAFLUSH, &gSaved.original);
}

// The same for good: whichever end comes first (a signal, std::terminate and the SIGABRT that
// follows it, or restore()) puts the terminal back once.
void endTerminal(Farewell farewell) {
  if (gActive.exchange(false)) putBack(farewell);
}

// False when the handler could not be set. Inside a handler nobody is left to tell.
bool install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;  // no SA_RESTART: a waiting poll returns EINTR and the flags are seen
  sigemptyset(&sa.sa_mask);
  return ::sigaction(sig, &sa, nullptr) == 0;
}

// Async-signal-safe: the names of the signals a user sends or meets most.
std::string_view signalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGTERM:
      return "SIGTERM";
    case SIGABRT:
      return "SIGABRT";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "a signal";
  }
}

// Async-signal-safe: standard error after the terminal, without waiting on it (on a hang-up
// it may be the terminal that has gone).
void sayEndedBy(int sig) {
  if (gSaved.signalNote.empty()) return;
  static constexpr std::string_view kEndedBy = "lofra: ended by ";
  const std::string_view name = signalName(sig);
  posix::writeWithoutWaiting(STDERR_FILENO, kEndedBy.data(), kEndedBy.size());
  posix::writeWithoutWaiting(STDERR_FILENO, name.data(), name.size());
  posix::writeWithoutWaiting(STDERR_FILENO, gSaved.signalNote.data(), gSaved.signalNote.size());
  if (void (*report)() = gSaved.signalReport.load()) report();
}

void onEnding(int sig) {
  // SA_RESETHAND has put back the default action: raised again, the signal ends the process
  // as soon as this handler returns and unblocks it.
  const bool wasActive = gActive.load();
  endTerminal(sig == SIGHUP ? Farewell::hangup : Farewell::rowBelow);
  if (wasActive) sayEndedBy(sig);
  ::raise(sig);
}

void onStop(int) {
  const int savedErrno = errno;
  if (!gActive.load()) return;
  putBack(Farewell::restore);
  install(SIGTSTP, SIG_DFL, 0);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::raise(SIGTSTP);
  // The stop happens here; the process goes on from here when continued.
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  // The restore string went out before the stop, so the screen is repainted afterwards, also
  // when the stop never happened (a session leader's stop is dropped by the kernel); SIGCONT
  // sets the same flag, which costs one frame at most.
  if (gActive.load()) {
    ::tcsetattr(gSaved.in, TCSANOW, &gSaved.raw);
    install(SIGTSTP, onStop, 0);
    gContinued.store(true);
    gFlagSignals.fetch_add(1);
  }
  errno = savedErrno;
}

void onContinue(int) {
  // After SIGTSTP, and after a stop that could not be caught (SIGSTOP), which left the
  // settings to whoever came next.
  const int savedErrno = errno;
  if (gActive.load()) {
    ::tcsetattr(gSaved.in, TCSANOW, &gSaved.raw);
    gContinued.store(true);
    gFlagSignals.fetch_add(1);
  }
  errno = savedErrno;
}

void onResize(int) {
  gResized.store(true);
  gFlagSignals.fetch_add(1);
}

[[noreturn]] void onTerminate() {
  endTerminal(Farewell::rowBelow);
  if (gSaved.previousTerminate != nullptr) gSaved.previousTerminate();
  std::abort();
}

termios rawFrom(const termios& original) {
  termios raw = original;
  raw.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Calls f with every signal this terminal handles.
template <typename F>
void forEachSignal(F f) {
  for (int sig : kEndingSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
  for (int sig : kFlagSignals) f(sig);
}

bool installEnding(int sig) {
  // A signal ignored by whoever started the program (nohup, a shell's background job) stays
  // ignored: it would not have ended the program, so it must not end it now.
  return gSaved.previous[sig].sa_handler == SIG_IGN || install(sig, onEnding, SA_RESETHAND);
}

void uninstallAll() {
  forEachSignal([](int sig) { ::sigaction(sig, &gSaved.previous[sig], nullptr); });
  std::set_terminate(gSaved.previousTerminate);
}

// Every handler, or none: a signal left to its default action could leave the terminal raw.
bool installAll() {
  bool known = true;
  forEachSignal([&known](int sig) {
    known = known && ::sigaction(sig, nullptr, &gSaved.previous[sig]) == 0;
  });
  if (!known) return false;
  bool all = true;
  for (int sig : kEndingSignals) all = all && installEnding(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all = all && installEnding(sig);
  all = all && install(SIGTSTP, onStop, 0) && install(SIGCONT, onContinue, 0) &&
        install(SIGWINCH, onResize, 0);
  gSaved.previousTerminate = std::set_terminate(onTerminate);
  if (!all) uninstallAll();
  return all;
}

// Sets the terminal's settings; a signal that interrupts the call (a stop and its SIGCONT) has
// it made again. 0, or -1 with errno.
int setSettings(int fd, const termios& settings) {
  int result = 0;
  while ((result = ::tcsetattr(fd, TCSANOW, &settings)) != 0 && errno == EINTR) {
  }
  return result;
}

// A job in the background may not change the terminal's settings: the attempt stops it
// (SIGTTOU) until its shell brings it to the foreground, and is made again once it goes on.
// Only then are the settings worth saving: in the background they are the shell's own, as its
// line editor has them while it waits at its prompt. False when the terminal cannot be had (a
// background job whose shell has gone: its stops are dropped and the attempt fails).
bool waitForForeground(int fd) {
  if (::tcgetpgrp(fd) == ::getpgrp()) return true;
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return false;
  // The same settings again: nothing changes but the stop.
  return setSettings(fd, now) == 0;
}

}  // namespace

bool Tty::isTerminal(int fd) {
  return ::isatty(fd) == 1;
}

void Tty::setSignalReport(void (*report)()) {
  gSaved.signalReport.store(report);
}

void Tty::setTitleRestore(std::string_view bytes) {
  gSaved.titleRestore = bytes;
}

void Tty::titleInUse(bool inUse) {
  gTitleInUse.store(inUse && !gSaved.titleRestore.empty());
}

void Tty::setSignalNote(std::string_view note) {
  gSaved.signalNote = note;
}

bool Tty::start(int inFd, int outFd, std::string_view restore) {
  if (started_) return true;
  termios original{};
  if (gActive.load() || !waitForForeground(inFd) || ::tcgetattr(inFd, &original) != 0) {
    return false;
  }
  gSaved.original = original;
  gSaved.raw = rawFrom(original);
  gSaved.in = inFd;
  gSaved.out = outFd;
  // The restore string is for a terminal only; a redirected output must not receive it.
  gSaved.restore = isTerminal(outFd) ? restore : std::string_view{};
  // The handlers go in before raw mode, so that no moment is left without them.
  gActive.store(true);
  if (!installAll()) {
    gActive.store(false);
    return false;
  }
  if (setSettings(inFd, gSaved.raw) != 0) {
    // Whatever part of raw mode took hold goes back before the caller reports the failure.
    setSettings(inFd, gSaved.original);
    uninstallAll();
    gActive.store(false);
    return false;
  }
  gResized.store(false);
  gContinued.store(false);
  signalsSeen_ = gFlagSignals.load();
  in_ = inFd;
  out_ = outFd;
  started_ = true;
  return true;
}

void Tty::restore() {
  if (!started_) return;
  endTerminal(Farewell::restore);
  uninstallAll();
  started_ = false;
}

int Tty::cols() const {
  winsize ws{};
  if (::ioctl(out_, TIOCGWINSZ, &ws) != 0 && ::ioctl(in_, TIOCGWINSZ, &ws) != 0) return 80;
  return ws.ws_col > 0 ? ws.ws_col : 80;
}

int Tty::rows() const {
  winsize ws{};
  if (::ioctl(out_, TIOCGWINSZ, &ws) != 0 && ::ioctl(in_, TIOCGWINSZ, &ws) != 0) return 25;
  return ws.ws_row > 0 ? ws.ws_row : 25;
}

bool Tty::takeResized() {
  return gResized.exchange(false);
}

bool Tty::takeContinued() {
  return gContinued.exchange(false);
}

namespace {

Tty::Wait pollInput(int in, int timeoutMs, const sigset_t* mask) {
  using Wait = Tty::Wait;
  pollfd p{in, POLLIN, 0};
  timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  const int n = ::ppoll(&p, 1, timeoutMs < 0 ? nullptr : &limit, mask);
  if (n < 0) return errno == EINTR ? Wait::interrupted : Wait::hangup;
  if (n == 0) return Wait::timeout;
  // Keys still unread when the line hangs up have nobody left to answer.
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return Wait::hangup;
  return Wait::readable;
}

}  // namespace

Tty::Wait Tty::waitReadable(int timeoutMs) {
  // A resize or a return from a stop that came after the caller last looked at the flags, but
  // before the wait began, would otherwise go unseen until the next key. Blocked while the count
  // is compared, the two signals can only arrive inside ppoll, which they interrupt.
  sigset_t flagSignals;
  sigset_t old;
  sigemptyset(&flagSignals);
  sigaddset(&flagSignals, SIGWINCH);
  sigaddset(&flagSignals, SIGCONT);
  ::sigprocmask(SIG_BLOCK, &flagSignals, &old);
  Wait result = Wait::interrupted;
  if (gFlagSignals.load() == signalsSeen_) result = pollInput(in_, timeoutMs, &old);
  signalsSeen_ = gFlagSignals.load();
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  return result;
}

long Tty::readAvailable(std::uint8_t* buffer, std::size_t size) {
  switch (pollInput(in_, 0, nullptr)) {
    case Wait::readable:
      break;
    case Wait::hangup:
      return -1;
    default:
      return 0;
  }
  // poll said readable, so with VMIN 1 this read returns at once.
  const ssize_t n = ::read(in_, buffer, size);
  if (n > 0) return n;
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return -1;
}

void Tty::discardInput() {
  ::tcflush(in_, TCIFLUSH);
}

void Tty::write(std::string_view bytes) {
  writeAll(out_, bytes);
}

}  // namespace lofra
