#include "platform/bus_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/posix_files.h"
#include "platform/tty.h"
#include "testing/pseudo_terminal.h"
#include "testing/scratch_dir.h"
#include "vt/display.h"

namespace lofra {
namespace {

using testing::ScratchDir;

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// A file of four pages, mapped whole, that whoever cuts it leaves one page long: a read of its
// third page is then a bus error.
struct CutFile {
  ScratchDir dir;
  FileHandle handle;
  Mapping mapping;

  CutFile() {
    dir.put("cut.txt", std::string(4 * kPage, 'x'));
    EXPECT_EQ(posix::openFile((dir.path() / "cut.txt").string(), OpenMode::readOnly, handle), 0);
    EXPECT_EQ(posix::mapForReading(handle.fd(), 4 * kPage, mapping), 0);
  }
  // The cut, made by the caller's own descriptor of the file.
  void cut() const {
    FileHandle writer;
    ASSERT_EQ(posix::openFile((dir.path() / "cut.txt").string(), OpenMode::writeOnly, writer), 0);
    ASSERT_EQ(::ftruncate(writer.fd(), static_cast<off_t>(kPage)), 0);
  }
};

// What a guarded body read: the first byte, then a byte of the page the cut took away.
struct Reads {
  const unsigned char* bytes;
  unsigned char first = 0;
  unsigned char gone = 0;
  bool passedTheCut = false;
  static void run(void* context) {
    Reads& reads = *static_cast<Reads*>(context);
    reads.first = *static_cast<const volatile unsigned char*>(reads.bytes);
    reads.gone = *static_cast<const volatile unsigned char*>(reads.bytes + 2 * kPage);
    reads.passedTheCut = true;
  }
};

std::atomic<int> gHandlerBefore{0};
void countBusError(int) {
  ++gHandlerBefore;
}

// SIGBUS handled by a counter while the test lives, as the terminal's handler stands there in a
// run; the guard must stand in front of it only during its call.
class HandlerBefore {
 public:
  HandlerBefore() {
    struct sigaction counting {};
    counting.sa_handler = countBusError;
    sigemptyset(&counting.sa_mask);
    ::sigaction(SIGBUS, &counting, &saved_);
    gHandlerBefore = 0;
  }
  ~HandlerBefore() { ::sigaction(SIGBUS, &saved_, nullptr); }
  static bool inPlace() {
    struct sigaction now {};
    ::sigaction(SIGBUS, nullptr, &now);
    return now.sa_handler == countBusError;
  }

 private:
  struct sigaction saved_ {};
};

bool busErrorBlocked() {
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGBUS) == 1;
}

TEST(BusGuard, ACutBelowTheGuardedBytesEndsTheCallAndNothingElse) {
  HandlerBefore before;
  CutFile file;
  Reads whole{file.mapping.bytes()};
  EXPECT_EQ(runGuarded(&Reads::run, &whole), Guarded::ran);
  EXPECT_TRUE(whole.passedTheCut);
  // A racer thread cuts the file while it is mapped; the read behind the cut is taken by the
  // guard, the bytes before it are read as they are.
  std::thread racer([&file] { file.cut(); });
  racer.join();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first cut read" : "a later one");
    Reads cut{file.mapping.bytes()};
    EXPECT_EQ(runGuarded(&Reads::run, &cut), Guarded::cut);
    EXPECT_EQ(cut.first, 'x');
    EXPECT_FALSE(cut.passedTheCut);
    EXPECT_TRUE(HandlerBefore::inPlace()) << "the handler before is back after the call";
    EXPECT_FALSE(busErrorBlocked()) << "a later bus error is still delivered";
  }
  EXPECT_EQ(gHandlerBefore, 0);
}

struct SendsBusError {
  bool goneOn = false;
  static void run(void* context) {
    ::raise(SIGBUS);
    static_cast<SendsBusError*>(context)->goneOn = true;
  }
};

struct SendsNothing {
  static void run(void*) {}
};

TEST(BusGuard, ABusErrorSentByAProcessGoesToTheHandlerBefore) {
  HandlerBefore before;
  CutFile file;
  SendsBusError sends;
  EXPECT_EQ(runGuarded(&SendsBusError::run, &sends), Guarded::ran);
  EXPECT_EQ(gHandlerBefore, 1);
  EXPECT_TRUE(sends.goneOn) << "the handler before returned, so the call went on";
  EXPECT_TRUE(HandlerBefore::inPlace());
}

// A hold keeps the guard in front of the handler before between guarded calls, each of which
// takes its cut as alone; a bus error sent during a call or outside one goes to the handler
// before, as without the hold, and ends it; the handler before is back when the hold goes.
TEST(BusGuard, AHoldKeepsTheGuardBetweenCallsAndPassesEveryOtherBusErrorOn) {
  HandlerBefore before;
  CutFile file;
  {
    GuardHold hold;
    EXPECT_FALSE(HandlerBefore::inPlace()) << "the guard stands in front";
    Reads whole{file.mapping.bytes()};
    EXPECT_EQ(runGuarded(&Reads::run, &whole), Guarded::ran);
    EXPECT_FALSE(HandlerBefore::inPlace()) << "and stays there between the calls";
    std::thread racer([&file] { file.cut(); });
    racer.join();
    for (int round = 0; round < 2; ++round) {
      Reads cut{file.mapping.bytes()};
      EXPECT_EQ(runGuarded(&Reads::run, &cut), Guarded::cut);
      EXPECT_FALSE(cut.passedTheCut);
      EXPECT_FALSE(busErrorBlocked());
      EXPECT_FALSE(HandlerBefore::inPlace());
    }
    SendsBusError sends;
    EXPECT_EQ(runGuarded(&SendsBusError::run, &sends), Guarded::ran);
    EXPECT_EQ(gHandlerBefore, 1);
    EXPECT_TRUE(HandlerBefore::inPlace()) << "the hold ended with it";
    Reads alone{file.mapping.bytes()};
    EXPECT_EQ(runGuarded(&Reads::run, &alone), Guarded::cut) << "a call sets the guard up itself";
    EXPECT_TRUE(HandlerBefore::inPlace());
  }
  EXPECT_TRUE(HandlerBefore::inPlace());
  {
    GuardHold hold;
    ::raise(SIGBUS);  // outside any guarded call
    EXPECT_EQ(gHandlerBefore, 2);
    EXPECT_TRUE(HandlerBefore::inPlace());
  }
  EXPECT_TRUE(HandlerBefore::inPlace());
  EXPECT_EQ(gHandlerBefore, 2);
}

// A child that starts a Tty on the pty, maps the file and says 'r', waits until the parent
// has cut the file, then reads behind the cut: inside a guarded call, which says 'g' when the
// guard took the fault, or after one that ran to its end; with held, a GuardHold stands from
// the Tty's start to the end, as a lookup pass holds the guard. It then restores the terminal
// and exits.
pid_t startReader(const testing::PseudoTerminal& pty, const CutFile& file, bool guarded, bool held,
                  const int report[2], const int go[2]) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 2);
  Tty terminal;
  if (!terminal.start(pty.slave(), pty.slave(), Display::restoreSequence())) ::_exit(10);
  std::optional<GuardHold> hold;
  if (held) hold.emplace();
  if (::write(report[1], "r", 1) != 1) ::_exit(11);
  char byte = 0;
  if (::read(go[0], &byte, 1) != 1) ::_exit(12);
  Reads reads{file.mapping.bytes()};
  if (guarded) {
    if (runGuarded(&Reads::run, &reads) == Guarded::cut && ::write(report[1], "g", 1) != 1) {
      ::_exit(13);
    }
  } else {
    SendsNothing nothing;
    if (runGuarded(&SendsNothing::run, &nothing) != Guarded::ran) ::_exit(14);
    Reads::run(&reads);
  }
  terminal.restore();
  ::_exit(0);
}

// The next byte from the child, or 0 when none came within 10 s (a hang guard, not a timing).
char nextReport(int fd) {
  pollfd ready{fd, POLLIN, 0};
  char byte = 0;
  if (::poll(&ready, 1, 10000) == 1 && ::read(fd, &byte, 1) == 1) return byte;
  return 0;
}

TEST(BusGuard, OnlyTheGuardedCallIsTakenAnyOtherFaultRestoresTheTerminalAndEndsTheRun) {
  struct Case {
    const char* label;
    bool guarded;  // the read behind the cut is made inside the guarded call
    bool held;     // a GuardHold stands the whole time
  };
  const Case cases[] = {
      {"the read behind the cut inside the guarded call", true, false},
      {"the same read after a guarded call", false, false},
      {"inside the guarded call, the guard held", true, true},
      {"after a guarded call, the guard held", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::PseudoTerminal pty;
    CutFile file;
    int report[2], go[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(go), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
    const pid_t pid = startReader(pty, file, c.guarded, c.held, report, go);
    ASSERT_EQ(nextReport(report[0]), 'r');
    file.cut();  // by this process, while the child has the file mapped
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.guarded) {
      EXPECT_EQ(nextReport(report[0]), 'g');
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(pty.drain(5000), Display::restoreSequence());
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << status;
      EXPECT_EQ(pty.drain(5000), std::string(Display::restoreSequence()) + "\r\n");
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal's settings are back";
    for (int fd : {report[0], report[1], go[0], go[1]}) ::close(fd);
  }
}

}  // namespace
}  // namespace lofra
