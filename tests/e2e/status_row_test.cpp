// The status row that a terminal of more than 25 rows shows below the screen while file #1 is
// indexed and file #2 looked up: there with each phase, wiped at its end, redrawn after a resize,
// and never on a terminal of 25 rows.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "fifo.h"
#include "pty_session.h"
#include "run_finish.h"
#include "run_steps.h"

namespace lofra::e2e {
namespace {

constexpr int kStatusRow = 26;

std::vector<std::string> numbered(const std::string& stem, int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i < to; ++i) lines.push_back(stem + std::to_string(i));
  return lines;
}

// The row once the program has used up what the FIFO holds: before it waits for more, it
// brings the terminal up to date, so the count is exact.
bool statusShows(PtySession& session, const std::string& start) {
  return session.waitUntil([&] { return session.text(kStatusRow).starts_with(start); });
}

// The files come through FIFOs, so that each phase is certainly under way, with a known number
// of lines behind it, when the test looks and when it resizes the terminal.
TEST(StatusRow, FollowsBothPhasesThroughResizes) {
  ScratchDir dir;
  Fifo file1(dir, "f1");
  Fifo file2(dir, "f2");
  PtyOptions options;
  options.rows = 40;
  PtySession session(dir, options);
  ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
  session.send("c");

  file1.write(crlf(numbered("Apple", 0, 100)));
  ASSERT_TRUE(statusShows(session, "Indexing file #1  100 lines")) << session.dump();
  EXPECT_EQ(session.text(5), kIndexing) << "the screen itself is as ever";

  // A smaller window, still taller than the screen: cleared, repainted, the row drawn again.
  session.resize(30);
  file1.write(crlf(numbered("Apple", 100, 200)));
  ASSERT_TRUE(statusShows(session, "Indexing file #1  200 lines")) << session.dump();
  EXPECT_EQ(session.text(5), kIndexing) << session.dump();
  file1.close();

  file2.write(crlf(numbered("Banana", 0, 50)));
  ASSERT_TRUE(statusShows(session, "Looking up file #2  50 lines")) << session.dump();
  EXPECT_EQ(session.text(3), "LOOKING!");
  EXPECT_EQ(session.text(10), "Searching for: Banana49") << session.dump();

  // At 25 rows there is no room; back at 40 the row returns with the count as it is now.
  session.resize(25);
  file2.write(crlf(numbered("Banana", 50, 60)));
  ASSERT_TRUE(session.waitForText(10, "Searching for: Banana59")) << session.dump();
  session.resize(40);
  file2.write(crlf(numbered("Banana", 60, 70)));
  ASSERT_TRUE(statusShows(session, "Looking up file #2  70 lines")) << session.dump();
  file2.close();

  ASSERT_TRUE(session.waitForText(4, kDone)) << session.dump();
  EXPECT_EQ(session.text(kStatusRow), "") << "wiped at the end of the phase";
  auto status = session.pressUntilExit(" ");
  ASSERT_TRUE(status) << session.dump();
  EXPECT_EQ(*status, ExitStatus::exited(0));
  EXPECT_EQ(session.text(5), kClosing);
  for (int r = kStatusRow; r <= session.rows(); ++r) EXPECT_EQ(session.text(r), "") << r;
  EXPECT_EQ(dir.read("Lofra.lst"), lowered(crlf(numbered("Banana", 0, 70))));
  expectTerminalBack(session);
}

// Where the status row has no room (24 or 25 rows), the progress goes to the terminal's title
// or status line, where its terminfo entry names one: tsl and fsl, or xterm's title for an entry
// with XT. The screen's rows stay as they are; the title is put back (the one before it popped
// off the terminal's stack) at the end of each phase and when a signal ends the run. A terminal
// with room for the status row, or with neither, gets no title.
TEST(StatusRow, OnAShortTerminalTheProgressGoesToTheTitle) {
  struct Case {
    const char* term;
    int rows;
    bool titled;
    bool signalled;  // ended by SIGTERM during the lookup
  };
  const Case cases[] = {
      {"xterm-256color", 25, true, false},  {"xterm-256color", 24, true, true},
      {"tmux-256color", 24, true, false},   {"foot", 25, true, true},
      {"xterm-256color", 30, false, false}, {"linux", 25, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + ", " + std::to_string(c.rows) + " rows");
    ScratchDir dir;
    PtyOptions options;
    options.rows = c.rows;
    options.env = {std::string("TERM=") + c.term};
    if (!c.titled) {
      // A whole run over files: no title at any moment of it.
      dir.put("f1", crlf(numbered("Apple", 0, 2000)));
      dir.put("f2", crlf(numbered("Banana", 0, 2000)));
      PtySession session(dir, options);
      Finish finish = runToEnd(session, "f1", "f2");
      ASSERT_TRUE(finish.status) << finish.screen;
      EXPECT_EQ(*finish.status, ExitStatus::exited(0));
      EXPECT_EQ(session.titles(), std::vector<std::string>{});
      EXPECT_EQ(session.titlesPushed(), 0u);
      continue;
    }
    // Through FIFOs, so that each phase is certainly under way when the test looks.
    Fifo file1(dir, "f1");
    Fifo file2(dir, "f2");
    PtySession session(dir, options);
    ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
    session.send("c");
    file1.write(crlf(numbered("Apple", 0, 100)));
    ASSERT_TRUE(session.waitUntil([&] {
      return session.title() == "lofra: indexing file #1, 100 lines";
    })) << session.title();
    EXPECT_EQ(session.titlesPushed(), 1u) << "the title before it pushed";
    EXPECT_EQ(session.text(5), kIndexing) << "the screen itself is as ever";
    file1.close();
    file2.write(crlf(numbered("Banana", 0, 50)));
    ASSERT_TRUE(session.waitUntil([&] {
      return session.title() == "lofra: looking up file #2, 50 lines";
    })) << session.title();
    ASSERT_TRUE(session.waitForText(10, "Searching for: Banana49")) << session.dump();
    EXPECT_EQ(session.text(3), "LOOKING!");
    if (c.signalled) {
      kill(session.pid(), SIGTERM);
      auto status = session.waitExit();
      ASSERT_TRUE(status);
      EXPECT_EQ(*status, ExitStatus::killedBy(SIGTERM));
    } else {
      file2.close();
      ASSERT_TRUE(session.waitForText(4, kDone)) << session.dump();
      EXPECT_EQ(session.title(), "") << "put back at the end of the phase";
      auto status = session.pressUntilExit(" ");
      ASSERT_TRUE(status) << session.dump();
      EXPECT_EQ(*status, ExitStatus::exited(0));
      EXPECT_EQ(session.text(5), kClosing);
    }
    EXPECT_EQ(session.title(), "");
    EXPECT_EQ(session.titlesPushed(), 0u) << "every title pushed was popped back";
    expectTerminalBack(session);
  }
}

// A failure in the middle of a phase (a line too long in file #1) wipes the row before the report
// and its key wait.
TEST(StatusRow, WipedBeforeAFailureReport) {
  ScratchDir dir;
  Fifo file1(dir, "f1");
  PtyOptions options;
  options.rows = 40;
  PtySession session(dir, options);
  ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
  session.send("c");
  file1.write(crlf(numbered("Apple", 0, 10)));
  ASSERT_TRUE(statusShows(session, "Indexing file #1  10 lines")) << session.dump();
  file1.write(std::string(33'000, 'x'));  // a line too long to read
  ASSERT_TRUE(session.waitForText(10, kHitAnyKey)) << session.dump();
  EXPECT_TRUE(isReport(session.text(8), "Illegal function call")) << session.dump();
  EXPECT_EQ(session.text(kStatusRow), "") << session.dump();
  auto status = session.pressUntilExit(" ");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(5));
}

}  // namespace
}  // namespace lofra::e2e
