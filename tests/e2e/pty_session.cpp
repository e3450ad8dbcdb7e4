/*
 * Forks a program onto a pseudo-terminal and plays the terminal for it: what is read from the
 * master goes into libvterm, and its screen and callbacks supply the rows, cursor and titles a
 * test asks about. Output is read and the child reaped in pump(), so the accessors show the state
 * as of the last pump, and a test waits through waitUntil or its kin before it looks. The end has
 * two halves, a reaped status and a closed master; ended() needs both, so that output left in the
 * pty after the exit is still read.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "vt/cp437.h"

namespace lofra::e2e {

std::ostream& operator<<(std::ostream& out, const Cell& cell) {
  return out << "row " << cell.row << ", column " << cell.col;
}

void PtySession::VTermFree::operator()(VTerm* vt) const {
  vterm_free(vt);
}

struct EmulatorHooks {
  // libvterm calls this while it digests output, so the fields it sets change during a pump. A
  // title equal to the last one is recorded again in titles_.
  static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* session = static_cast<PtySession*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) session->cursorVisible_ = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE)
      session->cursorShape_ = static_cast<CursorShape>(value->number);
    if (prop == VTERM_PROP_TITLE) {
      session->title_ = value->string != nullptr ? value->string : "";
      session->titles_.push_back(session->title_);
    }
    // A 0 here would tell libvterm that the property was refused.
    return 1;
  }
  // XTWINOPS 22 and 23, which the emulator leaves to its host: the title stack.
  static int csi(const char* leader, const long args[], int argcount, const char* intermed,
                 char command, void* user) {
    auto* session = static_cast<PtySession*>(user);
    // A leader such as '?' or an intermediate byte makes it a different sequence; 0 leaves that
    // one unhandled.
    if (leader != nullptr || intermed != nullptr || command != 't' || argcount < 1) return 0;
    // CSI_ARG strips the flag bit that libvterm keeps in an argument.
    const long what = CSI_ARG(args[0]);
    if (what == 22) {
      session->titleStack_.push_back(session->title_);
    } else if (what == 23 && !session->titleStack_.empty()) {
      // A popped title counts as a title given: title A, push, title B, pop leaves A as the title
      // and A, B, A in titles_. A pop on an empty stack changes nothing.
      session->title_ = session->titleStack_.back();
      session->titleStack_.pop_back();
      session->titles_.push_back(session->title_);
    }
    return 1;
  }
  // lofra never asks the terminal anything, so whatever the emulator would answer is dropped.
  static void dropAnswer(const char*, size_t, void*) {}
};

namespace {

// libvterm keeps a pointer to this table, not a copy, so it must outlive every session. Cells need
// no callback because row() fetches them on demand.
const VTermScreenCallbacks kScreenCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = EmulatorHooks::setTermProp,
    .bell = nullptr,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};

const VTermParserCallbacks kFallbacks = {
    .text = nullptr,
    .control = nullptr,
    .escape = nullptr,
    .csi = EmulatorHooks::csi,
    .osc = nullptr,
    .dcs = nullptr,
    .resize = nullptr,
};

// The result -1 stands for no file, and startChild then uses the pty. Close-on-exec applies to
// this descriptor alone; the copy that dup2 makes in the child survives the exec.
int openStdoutFile(const std::string& path) {
  if (path.empty()) return -1;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  return fd;
}

// A pseudo-terminal of 80 columns and rows rows: the master (close-on-exec, non-blocking) is
// returned and the slave put in slave.
int openPty(int& slave, int rows) {
  int master = -1;
  winsize size{static_cast<unsigned short>(rows), 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  // A master inherited by the program would keep the terminal alive after closeMaster() here.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  // Without O_NONBLOCK the loop in readAvailable would hang once the pty is empty, and send could
  // not turn to reading when the input queue is full.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return master;
}

// In the child under job control: the job in its own foreground process group, and this
// process, the session leader, waiting for it to end and ending with its status.
[[noreturn]] void runAsJob(const ChildImage& image) {
  pid_t job = fork();
  if (job == 0) {
    // The group must exist before tcsetpgrp can put it in the foreground.
    setpgid(0, 0);
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, nullptr);  // a background group may not take the terminal
    // Acts on descriptor 0, so the terminal has to be the standard input. From here on the keys
    // that raise signals reach the job and not the waiting leader.
    tcsetpgrp(STDIN_FILENO, getpid());
    image.exec();
  }
  int wstatus = 0;
  // Without WUNTRACED a job that is merely stopped does not end this wait.
  while (waitpid(job, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // The shell's convention: an exit with 3 gives 3, a death by SIGTERM (15) gives 128 + 15 = 143.
  _exit(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus));
}

// In the forked child, with async-signal-safe calls only: a session of its own with the pty as
// its terminal, the standard streams the options ask for, then the program.
[[noreturn]] void startChild(const PtyOptions& options, const ChildImage& image, int slave,
                             int stdoutFd, int errorsFd) {
  // Must come before TIOCSCTTY, which only a session leader without a terminal may use.
  setsid();
  if (options.controlling && ioctl(slave, TIOCSCTTY, 0) != 0) _exit(125);
  dup2(stdoutFd >= 0 ? stdoutFd : slave, STDOUT_FILENO);
  dup2(errorsFd >= 0 ? errorsFd : slave, STDERR_FILENO);
  if (options.input == Input::terminal) dup2(slave, STDIN_FILENO);
  if (options.input == Input::closed) close(STDIN_FILENO);
  if (options.input == Input::devNull) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    // open may itself have returned 0 if that descriptor was free; closing it then would take away
    // the standard input just set up.
    if (null > STDERR_FILENO) close(null);
  }
  // openpty's slave is not close-on-exec. Left open, it would give the program a further hold on
  // the terminal beside its standard streams.
  if (slave > STDERR_FILENO) close(slave);
  if (options.jobControl) runAsJob(image);
  image.exec();
}

}  // namespace

PtySession::PtySession(const ScratchDir& dir, PtyOptions options)
    : jobControl_(options.jobControl), keepRaw_(options.keepRaw), rows_(options.rows) {
  vt_.reset(vterm_new(rows_, kCols));
  vterm_set_utf8(vt_.get(), 1);
  vterm_output_set_callback(vt_.get(), EmulatorHooks::dropAnswer, nullptr);
  VTermScreen* screen = vterm_obtain_screen(vt_.get());
  // The reset precedes the callbacks, so the properties it sets do not reach the session, whose
  // fields keep their initial values.
  vterm_screen_reset(screen, 1);
  vterm_screen_set_callbacks(screen, &kScreenCallbacks, this);
  vterm_screen_set_unrecognised_fallbacks(screen, &kFallbacks, this);

  // Built before the fork, since the child may make only async-signal-safe calls and so must not
  // allocate.
  ChildImage image(dir.path().string(), options.argv, options.env);
  int stdoutFd = openStdoutFile(options.stdoutFile);
  if (!options.errorsOnTerminal) {
    errors_ = memfd_create("lofra-stderr", MFD_CLOEXEC);
    if (errors_ < 0) throw std::runtime_error("memfd_create failed");
  }
  int slave = -1;
  master_ = openPty(slave, rows_);
  // Taken before the child exists, so that nothing the program does can come before it.
  tcgetattr(master_, &termiosAtStart_);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) startChild(options, image, slave, stdoutFd, errors_);
  // The parent's copy would count as a holder of the slave side, and the master would never report
  // the end of the output.
  close(slave);
  if (stdoutFd >= 0) close(stdoutFd);
}

PtySession::~PtySession() {
  // Once status_ is set the pid has been reaped and may belong to another process, so nothing is
  // killed. The job is looked up and killed before its leader, while it can still be found as the
  // leader's child.
  if (!status_) {
    if (pid_t job = program(); job > 0 && job != pid_) kill(job, SIGKILL);
    kill(pid_, SIGKILL);
    reapWithin(pid_);
  }
  closeMaster();
  if (errors_ >= 0) close(errors_);
}

// pread leaves the file offset alone, which the program's writes share through the inherited
// descriptor. Every call reads from the start; with no file (errors_ is -1) the read fails and the
// result is empty.
std::string PtySession::errors() const {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = pread(errors_, buffer, sizeof buffer, static_cast<off_t>(got.size()));
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

// Output still unread in the pty is interpreted at the new size. The kernel raises SIGWINCH only
// when the size really changes.
void PtySession::resize(int rows) {
  rows_ = rows;
  vterm_set_size(vt_.get(), rows_, kCols);
  winsize size{static_cast<unsigned short>(rows), kCols, 0, 0};
  ioctl(master_, TIOCSWINSZ, &size);
}

// Looked up again on each call until a job is found, then remembered, so the pid stays the same
// after the job has ended.
pid_t PtySession::program() const {
  if (!jobControl_) return pid_;
  if (jobPid_ <= 0) jobPid_ = lofraChild(pid_);
  return jobPid_;
}

// May be called twice. The emulator keeps its last screen, and ended() then depends on the status
// alone.
void PtySession::closeMaster() {
  if (master_ >= 0) close(master_);
  master_ = -1;
  masterOpen_ = false;
}

// A short write goes round again with the rest. Pumping may find the terminal closed, which ends
// the loop with the remaining bytes unsent.
void PtySession::send(std::string_view bytes) {
  while (!bytes.empty() && masterOpen_) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pump(10);  // the program is not reading: keep its output flowing meanwhile
    } else if (n < 0 && errno != EINTR) {
      return;  // the program is gone; nobody reads keys any more
    }
  }
}

// Under job control pid_ is the leader; a signal for the job itself needs program().
void PtySession::sendSignal(int signal) {
  if (!status_) kill(pid_, signal);
}

void PtySession::readAvailable() {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      if (keepRaw_) raw_.append(buffer, static_cast<size_t>(n));
      // A chunk may stop in the middle of an escape sequence or a UTF-8 character; libvterm
      // carries the state over to the next write.
      vterm_input_write(vt_.get(), buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // EIO (or 0) comes once every holder of the slave side has closed it and all is read.
      if (n == 0 || errno != EAGAIN) masterOpen_ = false;
      return;
    }
  }
}

void PtySession::pump(int timeoutMs) {
  if (masterOpen_) {
    pollfd fd{master_, POLLIN, 0};
    // A hangup wakes poll too, and readAvailable then sees the EIO that marks the end.
    if (poll(&fd, 1, timeoutMs) > 0) readAvailable();
  } else if (!status_) {
    // With no terminal left to poll, the sleep keeps waiting callers from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  }
  if (!status_) status_ = tryReap(pid_, &usage_);
}

std::string PtySession::row(int r) const {
  VTermScreen* screen = vterm_obtain_screen(vt_.get());
  std::string bytes(kCols, ' ');
  for (int c = 0; c < kCols; ++c) {
    // Zeroed for each column, so a place outside the screen, which libvterm does not fill in,
    // reads as a blank.
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{r - 1, c}, &cell);
    if (cell.chars[0] == 0) continue;
    int byte = cp437Byte(static_cast<char32_t>(cell.chars[0]));
    bytes[static_cast<size_t>(c)] = static_cast<char>(byte < 0 ? 0 : byte);
  }
  return bytes;
}

std::string PtySession::text(int r) const {
  std::string bytes = row(r);
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so everything is erased.
  bytes.erase(bytes.find_last_not_of(' ') + 1);
  return bytes;
}

Cell PtySession::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
  return {pos.row + 1, pos.col + 1};
}

std::string PtySession::dump() const {
  std::ostringstream out;
  out << "cursor at " << cursor() << (cursorVisible_ ? ", shown" : ", hidden") << "; ";
  if (status_) out << *status_;
  out << "\n";
  for (int r = 1; r <= rows_; ++r) {
    out << (r < 10 ? " " : "") << r << "|";
    for (char ch : text(r)) {
      auto byte = static_cast<unsigned char>(ch);
      if (byte >= 32 && byte < 127) {
        out << ch;
      } else {
        // The two hex digits of the byte: 205 gives 12 and 13, printed as \xcd.
        out << "\\x"
            << "0123456789abcdef"[byte >> 4] << "0123456789abcdef"[byte & 15];
      }
    }
    out << "\n";
  }
  return out.str();
}

// done() is tested before any reading and then after each pump, so it must bear being called many
// times. The last test counts even when the guard has run out.
bool PtySession::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds guard) {
  auto deadline = std::chrono::steady_clock::now() + guard;
  for (;;) {
    if (done()) return true;
    if (ended() || std::chrono::steady_clock::now() >= deadline) return done();
    pump(20);
  }
}

bool PtySession::waitForText(int r, std::string_view expected) {
  // text() has no trailing blanks, so an expected text that kept its own could never match.
  std::string trimmed(expected);
  trimmed.erase(trimmed.find_last_not_of(' ') + 1);
  return waitUntil([&] { return text(r) == trimmed; });
}

bool PtySession::stillRunningAfter(std::chrono::milliseconds window) {
  auto until = std::chrono::steady_clock::now() + window;
  while (!status_ && std::chrono::steady_clock::now() < until) pump(20);
  return !status_;
}

// Searches all that was collected, so bytes split over two reads are found. A from beyond the end
// finds nothing yet.
bool PtySession::waitForRaw(std::string_view bytes, size_t from) {
  return waitUntil([&] { return raw_.find(bytes, from) != std::string::npos; });
}

// The usage is filled in when the child is reaped; before that the result is 0.
double PtySession::cpuSeconds() const {
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage_.ru_utime) + seconds(usage_.ru_stime);
}

std::optional<ExitStatus> PtySession::waitExit(std::chrono::milliseconds guard) {
  waitUntil([&] { return ended(); }, guard);
  return status_;
}

std::optional<ExitStatus> PtySession::pressUntilExit(std::string_view key) {
  auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!status_ && std::chrono::steady_clock::now() < deadline) {
    send(key);
    // Each key gets 200 ms to take effect before the next is sent.
    waitUntil([&] { return status_.has_value(); }, std::chrono::milliseconds(200));
  }
  return waitExit();
}

// On Linux the master reports the settings of the slave side, so this works after the program has
// gone, but not after closeMaster().
termios PtySession::termiosNow() const {
  termios now{};
  tcgetattr(master_, &now);
  return now;
}

std::string termiosDifferences(const termios& before, const termios& after) {
  std::ostringstream out;
  auto flags = [&](const char* name, tcflag_t a, tcflag_t b) {
    // Flags print in hex, as in "c_lflag a -> 2; "; std::dec restores decimal for the c_cc values.
    if (a != b) out << name << " " << std::hex << a << " -> " << b << std::dec << "; ";
  };
  flags("c_iflag", before.c_iflag, after.c_iflag);
  flags("c_oflag", before.c_oflag, after.c_oflag);
  flags("c_cflag", before.c_cflag, after.c_cflag);
  flags("c_lflag", before.c_lflag, after.c_lflag);
  if (before.c_line != after.c_line) out << "c_line; ";
  for (int i = 0; i < NCCS; ++i) {
    if (before.c_cc[i] != after.c_cc[i]) {
      // cc_t is a character type; without the casts control characters would go into the message
      // raw.
      out << "c_cc[" << i << "] " << int(before.c_cc[i]) << " -> " << int(after.c_cc[i]) << "; ";
    }
  }
  if (cfgetispeed(&before) != cfgetispeed(&after)) out << "input speed; ";
  if (cfgetospeed(&before) != cfgetospeed(&after)) out << "output speed; ";
  return out.str();
}

}  // namespace lofra::e2e
