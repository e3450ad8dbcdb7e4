// Signals and a terminal that goes away, sent to the running binary at a prompt, at the
// confirmation question and in the middle of a long lookup pass: afterwards the terminal is as it
// was found, the cursor is shown, and the program is gone without hanging or spinning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "fifo.h"
#include "pty_session.h"
#include "run_steps.h"
#include "testing/emulation.h"

namespace lofra::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLooking = "LOOKING!";
constexpr std::string_view kSearching = "Searching for: ";

std::string wLine(int i) {
  char line[48];
  std::snprintf(line, sizeof line, "w%07d shares its first letter", i);
  return line;
}

// File #1 and file #2 whose lines all fall into w.$$$: each lookup reads the whole bucket, so
// the pass over file #2 lasts many seconds, far longer than any test lets it run.
void putLongPass(const ScratchDir& dir) {
  std::string file1, file2;
  for (int i = 0; i < 5000; ++i) file1 += wLine(i) + "\r\n";
  for (int i = 0; i < 100000; ++i) file2 += "W" + std::to_string(i) + " is in no bucket\r\n";
  dir.put("f1", file1);
  dir.put("f2", file2);
}

bool inLookupPass(const PtySession& session) {
  return session.text(3) == kLooking && session.text(10).starts_with(kSearching);
}

enum class Moment { prompt, confirmation, lookup };

const char* nameOf(Moment moment) {
  switch (moment) {
    case Moment::prompt:
      return "at the first prompt";
    case Moment::confirmation:
      return "at the confirmation question";
    case Moment::lookup:
      return "during the lookup pass";
  }
  return "";
}

// Drives a fresh session in dir to the moment.
bool reach(PtySession& session, Moment moment) {
  if (moment == Moment::prompt) return reachFirstPrompt(session);
  if (!reachConfirmation(session, "f1", "f2")) return false;
  if (moment == Moment::confirmation) return true;
  session.send("c");
  return session.waitUntil([&] { return inLookupPass(session); });
}

TEST(Signals, EndingSignalsAtEveryMomentPutTheTerminalBack) {
  struct Case {
    int signal;
    Moment moment;
  };
  std::vector<Case> cases;
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    for (Moment moment : {Moment::prompt, Moment::confirmation, Moment::lookup}) {
      cases.push_back({signal, moment});
    }
  }
  cases.push_back({SIGSEGV, Moment::lookup});  // a crash signal, sent from outside
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " " + nameOf(c.moment));
    ScratchDir dir;
    c.moment == Moment::lookup ? putLongPass(dir) : putSmallFiles(dir);
    PtySession session(dir);
    ASSERT_TRUE(reach(session, c.moment)) << session.dump();
    session.sendSignal(c.signal);
    auto status = session.waitExit();
    ASSERT_TRUE(status) << "no end after the signal\n" << session.dump();
    EXPECT_EQ(*status, ExitStatus::killedBy(c.signal));
    EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
    // A hang-up sent with the terminal still there (a multiplexer's) puts the cursor back too.
    EXPECT_TRUE(session.cursorVisible());
    if (c.moment == Moment::lookup) {
      EXPECT_TRUE(inLookupPass(session)) << "the pass was still running\n" << session.dump();
    }
  }
}

// Every signal whose default action ends the process puts the terminal back before it does,
// the rarely seen ones too; one that whoever started the program ignored stays ignored.
// The program at its first prompt, sent signal from outside: it dies of it, with the terminal
// put back.
void expectEndedBy(int signal) {
  SCOPED_TRACE(strsignal(signal));
  ScratchDir dir;
  PtySession session(dir);
  ASSERT_TRUE(reachFirstPrompt(session)) << session.dump();
  session.sendSignal(signal);
  auto status = session.waitExit();
  ASSERT_TRUE(status) << "no end after the signal\n" << session.dump();
  EXPECT_EQ(*status, ExitStatus::killedBy(signal));
  EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
  EXPECT_TRUE(session.cursorVisible());
  EXPECT_EQ(session.cursor(), (Cell{16, 1})) << session.dump();
}

TEST(Signals, CrashSignalsFromOutsideEndTheProgramAndPutTheTerminalBack) {
  LOFRA_SKIP_UNDER_EMULATOR(
      "a crash signal sent to qemu-user from outside can end the emulator by SIGSEGV before "
      "the program's handler runs");
  for (int signal : {SIGBUS, SIGFPE}) expectEndedBy(signal);
}

TEST(Signals, RealTimeSignalsEndTheProgramAndPutTheTerminalBack) {
  LOFRA_SKIP_UNDER_EMULATOR(
      "qemu-user keeps real-time signals for itself and hands the program others in their "
      "place");
  for (int signal : {SIGRTMIN + 1, SIGRTMAX}) expectEndedBy(signal);
}

TEST(Signals, EverySignalThatEndsTheProgramPutsTheTerminalBack) {
  const int endings[] = {SIGXCPU,   SIGILL,  SIGTRAP, SIGSYS,    SIGUSR1, SIGUSR2, SIGALRM,
                         SIGVTALRM, SIGPROF, SIGPWR,  SIGSTKFLT, SIGIO,   SIGABRT};
  for (int signal : endings) expectEndedBy(signal);

  ScratchDir dir;
  putSmallFiles(dir);
  PtyOptions ignoring;
  ignoring.argv = {"/bin/sh", "-c", std::string("trap '' USR1 XFSZ; exec ") + lofraBinary()};
  PtySession session(dir, ignoring);
  ASSERT_TRUE(reachFirstPrompt(session)) << session.dump();
  session.sendSignal(SIGUSR1);
  session.sendSignal(SIGXFSZ);
  ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
  session.send("q");
  auto status = session.waitExit();
  ASSERT_TRUE(status) << session.dump();
  EXPECT_EQ(*status, ExitStatus::exited(0));
}

// The state letter of /proc/<pid>/stat: 'T' while stopped.
char stateOf(pid_t pid) {
  const std::string stat = procText(pid, "stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The terminal the program writes to, opened as another program on it would.
int openItsTerminal(pid_t pid) {
  return ::open(("/proc/" + std::to_string(pid) + "/fd/1").c_str(),
                O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

std::vector<std::string> allRows(const PtySession& session) {
  std::vector<std::string> rows;
  for (int r = 1; r <= PtySession::kRows; ++r) rows.push_back(session.text(r));
  return rows;
}

// Resizes and a storm of SIGWINCH in the middle of the pass change nothing in its result, and
// the screen is whole again once the terminal has its size back. File #2 comes in pieces with a
// round of resizes before each, and the test waits for each piece to be searched: the rounds
// meet the pass at work however fast or slow the machine is, and the data stays small.
TEST(Signals, BurstOfWindowChangesDuringTheLookupPass) {
  ScratchDir dir;
  std::string file1;
  for (int i = 0; i < 1000; ++i) file1 += wLine(i) + "\r\n";
  dir.put("f1", file1);
  Fifo file2(dir, "f2");
  PtySession session(dir);
  ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
  session.send("c");
  const pid_t pid = lofraChild();
  ASSERT_GT(pid, 0);
  const int tty = openItsTerminal(pid);
  ASSERT_GE(tty, 0);
  // Wider, too small (the notice), and back: each a real change with its SIGWINCH, and more
  // SIGWINCH on top.
  const winsize sizes[] = {{30, 100, 0, 0}, {20, 60, 0, 0}, {25, 80, 0, 0}};
  std::string expected;
  constexpr int kPieces = 10;
  constexpr int kLinesAPiece = 100;
  for (int piece = 0; piece < kPieces; ++piece) {
    for (const winsize& size : sizes) ioctl(tty, TIOCSWINSZ, &size);
    for (int i = 0; i < 10; ++i) kill(pid, SIGWINCH);
    // Even lines are found in file #1 (their letters in another case), odd ones are not.
    std::string lines, last;
    for (int i = piece * kLinesAPiece; i < (piece + 1) * kLinesAPiece; ++i) {
      const std::string line = wLine(i % 1000) + (i % 2 == 0 ? "" : " and more");
      last = i % 2 == 0 ? "W" + line.substr(1) : line;
      lines += last + "\r\n";
      if (i % 2 == 1) expected += line + "\r\n";
    }
    file2.write(lines);
    ASSERT_TRUE(session.waitUntil([&] {
      return session.text(10) == std::string(kSearching) + last;
    })) << "piece "
        << piece << "\n"
        << session.dump();
  }
  file2.close();
  EXPECT_TRUE(session.waitForText(4, kDone)) << session.dump();
  ::close(tty);

  session.send(" ");
  ASSERT_TRUE(session.waitForText(5, kClosing)) << session.dump();
  auto status = session.waitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(0));
  EXPECT_EQ(dir.read("Lofra.lst"), expected);
  std::vector<std::string> closing(PtySession::kRows);
  closing[4] = kClosing;
  EXPECT_EQ(allRows(session), closing) << session.dump();
  EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
}

// The program with its output kept raw, the pty as its controlling terminal or not, and its
// standard input the terminal or none.
PtyOptions bare(bool controlling, Input input = Input::terminal, bool jobControl = false) {
  PtyOptions options;
  options.controlling = controlling;
  options.input = input;
  options.jobControl = jobControl;
  options.keepRaw = true;
  return options;
}

// Past this much CPU after the terminal went away, the program was spinning: a program that
// spins uses the whole guard.
constexpr double kSpinSeconds = std::chrono::duration<double>(kGuard).count() / 2;

// The terminal closed under the program: with the terminal as its controlling terminal the
// hang-up kills it; without, it learns of it at its next read and ends with 129. Either way it
// ends at once and does not spin.
TEST(Signals, TerminalClosedUnderTheProgram) {
  struct Case {
    const char* what;
    bool controlling;
    bool inLookup;
    ExitStatus status;
  };
  const Case cases[] = {
      {"at the prompt", true, false, ExitStatus::killedBy(SIGHUP)},
      {"during the lookup pass", true, true, ExitStatus::killedBy(SIGHUP)},
      {"at the prompt, not the controlling terminal", false, false, ExitStatus::exited(129)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.inLookup ? putLongPass(dir) : putSmallFiles(dir);
    PtySession run(dir, bare(c.controlling));
    ASSERT_TRUE(reachFirstPrompt(run)) << run.dump();
    if (c.inLookup) {
      run.send("f1\rf2\rc");
      ASSERT_TRUE(run.waitUntil([&] { return inLookupPass(run); })) << run.dump();
    }
    const double cpuBefore = cpuSecondsOf(run.program());
    run.closeMaster();
    auto status = run.waitExit();
    ASSERT_TRUE(status) << "still running long after the terminal went away";
    EXPECT_EQ(*status, c.status);
    EXPECT_LT(run.cpuSeconds() - cpuBefore, kSpinSeconds)
        << "CPU used after the terminal went away";
  }
}

// The restore string of a signal handler: end of a frame, cursor shown, its own shape, auto-wrap.
constexpr std::string_view kRestore = "\x1b[?2026l\x1b[?25h\x1b[0 q\x1b[?7h";

// A full frame behind from: the display erased (so what the screen shows since was drawn
// anew), the first question's screen in view again, and the cursor shown as an underline. The
// rows are read off the screen, never off the bytes: a frame may move the cursor over a blank
// rather than write it.
bool repaintedSince(const PtySession& run, size_t from) {
  std::string_view sent = std::string_view(run.raw()).substr(std::min(from, run.raw().size()));
  if (sent.find("\x1b[2J") == std::string_view::npos) return false;  // ED 2
  for (size_t i = 0; i < kInstructionRows.size(); ++i) {
    if (run.text(static_cast<int>(i) + 5) != kInstructionRows[i]) return false;
  }
  return run.text(15) == kFirstPrompt.substr(0, kFirstPrompt.size() - 1) &&
         sent.find("\x1b[4 q") != std::string_view::npos &&  // DECSCUSR 4: underline
         sent.find("\x1b[?25h") != std::string_view::npos;   // DECTCEM: shown
}

void expectRawMode(const termios& t) {
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u) << "the tty neither echoes nor edits";
  EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

// SIGTSTP from outside: the program hands the terminal back as it found it and stops; continued,
// it takes raw mode again and draws everything anew. Where it
// cannot stop (the session leader of its terminal, as under a terminal emulator's -e, is in an
// orphaned process group, whose stops are dropped), it must take the terminal back at once.
TEST(Signals, StopAndContinue) {
  struct Case {
    const char* what;
    bool jobControl;
  };
  const Case cases[] = {{"as a shell's job", true}, {"alone on its terminal", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    putSmallFiles(dir);
    PtySession run(dir, bare(true, Input::terminal, c.jobControl));
    ASSERT_TRUE(reachFirstPrompt(run)) << run.dump();
    const pid_t pid = run.program();
    ASSERT_GT(pid, 0);
    const size_t beforeStop = run.raw().size();
    kill(pid, SIGTSTP);
    ASSERT_TRUE(run.waitForRaw(kRestore, beforeStop)) << run.raw().substr(beforeStop);
    if (c.jobControl) {
      ASSERT_TRUE(run.waitUntil([&] { return stateOf(pid) == 'T'; }));
      EXPECT_EQ(termiosDifferences(run.termiosAtStart(), run.termiosNow()), "")
          << "while stopped the terminal is as it was found";
      kill(pid, SIGCONT);
    }
    const size_t restored = run.raw().find(kRestore, beforeStop) + kRestore.size();
    EXPECT_TRUE(run.waitUntil([&] { return repaintedSince(run, restored); }))
        << "no full repaint\n"
        << run.raw().substr(restored);
    expectRawMode(run.termiosNow());
    run.send("f1\rf2\rq");  // keys reach the program as bytes again
    EXPECT_TRUE(run.waitForText(5, kClosing)) << run.dump();
    auto status = run.waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exited(0));
    EXPECT_EQ(termiosDifferences(run.termiosAtStart(), run.termiosNow()), "");
  }
}

// Started in the background of a job-control shell, the program waits, stopped, until the
// shell brings it to the foreground, then runs in full and leaves the terminal's settings as
// the shell's commands find them, before it and after it.
TEST(Signals, StartedInTheBackgroundOfAShell) {
  const std::vector<std::string> shells[] = {{"/bin/dash", "-i"},
                                             {"/bin/bash", "--norc", "--noprofile", "-i"}};
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell[0]);
    ScratchDir dir;
    putSmallFiles(dir);
    PtyOptions options;
    options.argv = shell;
    PtySession session(dir, options);
    session.send("stty -g > before; " + std::string(lofraBinary()) + " &\r");
    pid_t pid = -1;
    ASSERT_TRUE(session.waitUntil([&] {
      if (pid <= 0) pid = lofraChild(session.pid());
      return pid > 0 && stateOf(pid) == 'T';
    })) << "not stopped in the background\n"
        << session.dump();
    session.send("fg\r");
    ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
    session.send("c");
    ASSERT_TRUE(session.waitForText(4, kDone)) << session.dump();
    session.send(" ");
    ASSERT_TRUE(session.waitForText(5, kClosing)) << session.dump();
    ASSERT_TRUE(session.waitUntil([&] { return lofraChild(session.pid()) < 0; }));
    session.send("stty -g > after\r");
    auto written = [&](const char* name) {
      const auto text = dir.read(name);
      return text && !text->empty() && text->back() == '\n';
    };
    ASSERT_TRUE(session.waitUntil([&] { return written("after"); })) << session.dump();
    EXPECT_EQ(dir.read("before"), dir.read("after"));
    EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\n");
  }
}

// Without a standard input there is no reply to the first question: the program reports it and
// ends, and the terminal it draws on gets its settings back.
TEST(Signals, NoStandardInput) {
  struct Case {
    const char* what;
    Input input;
  };
  const Case cases[] = {{"closed", Input::closed}, {"/dev/null", Input::devNull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    PtySession run(dir, bare(true, c.input));
    auto status = run.waitExit();
    ASSERT_TRUE(status) << run.raw();
    EXPECT_EQ(*status, ExitStatus::exited(62));
    EXPECT_NE(run.raw().find("Input past end of file in module LOFRA    at address "),
              std::string::npos)
        << run.raw();
    EXPECT_EQ(run.raw().find(kHitAnyKey), std::string::npos) << "no key wait without a keyboard";
    EXPECT_EQ(termiosDifferences(run.termiosAtStart(), run.termiosNow()), "");
  }
}

}  // namespace
}  // namespace lofra::e2e
