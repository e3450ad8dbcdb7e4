// The program's hold on the real terminal: raw mode while it runs, the settings put back however
// it ends, and the cursor mark.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "pty_session.h"
#include "run_steps.h"

namespace lofra::e2e {
namespace {

// Keys must reach the program as bytes: no echo, no line editing, no signals, no flow control,
// no CR to NL, no output processing.
void expectRawMode(const termios& t) {
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | ICRNL | INLCR | IGNCR), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST(Tty, RawWhileRunningAndPutBackAtTheNormalEnd) {
  ScratchDir dir;
  PtySession session(dir);
  ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
  expectRawMode(session.termiosNow());
  session.send("q");
  auto status = session.waitExit();
  ASSERT_TRUE(status) << session.dump();
  EXPECT_EQ(*status, ExitStatus::exited(0));
  EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
}

// Signals sent from outside: the program puts the terminal back and dies by the signal itself.
// The shell's next words then start a row of their own, below the half-typed reply; a hang-up
// with the terminal still there (a multiplexer's) does the same, without waiting on it.
TEST(Tty, SignalsFromOutsidePutTheSettingsBack) {
  for (int signal : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    PtySession session(dir);
    ASSERT_TRUE(reachFirstPrompt(session)) << session.dump();
    session.send("abc");
    const std::string typed = std::string(kFirstPrompt) + "abc";
    ASSERT_TRUE(session.waitUntil([&] {
      return session.cursor() == Cell{15, 38};
    })) << session.dump();
    ASSERT_NE(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
    session.sendSignal(signal);
    auto status = session.waitExit();
    ASSERT_TRUE(status) << session.dump();
    EXPECT_EQ(*status, ExitStatus::killedBy(signal));
    EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
    EXPECT_EQ(session.text(15), typed);
    EXPECT_TRUE(session.cursorVisible());
    EXPECT_EQ(session.cursor(), (Cell{16, 1})) << session.dump();
  }
}

// On a terminal of 24 rows the last words stay in view: a key wait that falls on the screen's
// 25th row is shown on the terminal's last row, the rows above it one higher. The first case is
// a break typed at the question that three refused replies brought down to row 24, the second a
// failure report two rows above its wait.
TEST(Tty, At24RowsTheKeyWaitIsInView) {
  struct Case {
    const char* what;
    std::string file2;
    std::function<void(PtySession&)> drive;
    std::string report;  // on the row two above the wait, when there is one
  };
  const Case cases[] = {
      {"a break after three refused replies", "",
       [](PtySession& session) {
         ASSERT_TRUE(reachFirstPrompt(session)) << session.dump();
         session.send("a,b\ra,b\ra,b\rabc\x03");
       },
       ""},
      {"a failure report", std::string(1500, 'x') + "\r\n" + std::string(40000, 'y') + "\r\n",
       [](PtySession& session) {
         ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
         session.send("c");
       },
       "Illegal function call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.put("f1", "Apple\r\n");
    dir.put("f2", c.file2);
    PtyOptions options;
    options.rows = 24;
    PtySession session(dir, options);
    c.drive(session);
    ASSERT_TRUE(session.waitUntil([&] { return session.text(24).starts_with(kHitAnyKey); }))
        << session.dump();
    if (!c.report.empty()) {
      EXPECT_TRUE(isReport(session.text(22), c.report)) << session.dump();
    } else {
      EXPECT_EQ(session.text(23), std::string(kFirstPrompt) + "abc*Break*") << session.dump();
    }
    auto status = session.pressUntilExit(" ");
    ASSERT_TRUE(status) << session.dump();
    // The line end after the key scrolls: the shell's prompt comes on the last row.
    EXPECT_TRUE(session.text(23).starts_with(kHitAnyKey)) << session.dump();
    EXPECT_EQ(session.cursor(), (Cell{24, 1})) << session.dump();
    EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
  }
}

// The cursor is shown only while a reply is typed: an underline in overwrite mode, a block in
// insert mode, and again as at the start once the program has ended.
TEST(Tty, CursorMarkFollowsTheLineEditor) {
  ScratchDir dir;
  PtySession session(dir);
  ASSERT_TRUE(reachFirstPrompt(session)) << session.dump();
  EXPECT_TRUE(session.cursorVisible());
  EXPECT_EQ(session.cursorShape(), CursorShape::underline);
  session.send("\x1b[2~");  // Ins
  EXPECT_TRUE(session.waitUntil([&] { return session.cursorShape() == CursorShape::block; }))
      << "insert mode shows a block";
  session.send("\x1b[2~");
  EXPECT_TRUE(session.waitUntil([&] { return session.cursorShape() == CursorShape::underline; }));
  session.send("f1\rf2\r");
  ASSERT_TRUE(session.waitForText(10, kConfirmQuestion)) << session.dump();
  EXPECT_FALSE(session.cursorVisible());
  session.send("q");
  ASSERT_TRUE(session.waitExit()) << session.dump();
  EXPECT_TRUE(session.cursorVisible());
}

}  // namespace
}  // namespace lofra::e2e
