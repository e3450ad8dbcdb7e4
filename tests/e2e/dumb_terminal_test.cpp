// A terminal that cannot place the cursor: the screens go to it as to a redirected standard
// output, with no escape sequence at all, while its keys are read as typed and its settings are
// set raw and put back.
#include <gtest/gtest.h>

#include "pty_session.h"
#include "run_steps.h"

namespace lofra::e2e {
namespace {

TEST(DumbTerminal, AWholeRunSendsNoEscapeSequence) {
  // TERM dumb, empty, unset, and a type whose entry has no cursor addressing.
  for (const char* term : {"TERM=dumb", "TERM=", "TERM", "TERM=glasstty"}) {
    SCOPED_TRACE(term);
    ScratchDir dir;
    putSmallFiles(dir);
    PtyOptions options;
    options.env = {term};
    options.keepRaw = true;
    PtySession session(dir, options);
    ASSERT_TRUE(session.waitForRaw(kFirstPrompt)) << ::testing::PrintToString(session.raw());
    const termios running = session.termiosNow();
    EXPECT_EQ(running.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(running.c_oflag & OPOST, 0u);
    // Backspace as the terminal sends it still edits the reply.
    session.send("f1x\x7f\r");
    ASSERT_TRUE(session.waitForRaw(kSecondPrompt)) << ::testing::PrintToString(session.raw());
    session.send("f2\r");
    ASSERT_TRUE(session.waitForRaw("Compare f1 to f2.\r\n"))
        << ::testing::PrintToString(session.raw());
    session.send("c");
    ASSERT_TRUE(session.waitForRaw(kDone)) << ::testing::PrintToString(session.raw());
    session.send("x");
    const auto status = session.waitExit();
    ASSERT_TRUE(status) << ::testing::PrintToString(session.raw());
    EXPECT_EQ(*status, ExitStatus::exited(0));
    EXPECT_EQ(session.raw().find('\x1b'), std::string::npos)
        << ::testing::PrintToString(session.raw());
    EXPECT_NE(session.raw().find(kClosing), std::string::npos);
    EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\n");
    EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
  }
}

}  // namespace
}  // namespace lofra::e2e
