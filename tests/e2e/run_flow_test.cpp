// The run's screens as a user sees them on the terminal, and the roads from the confirmation
// question to the closing screen.
#include <gtest/gtest.h>

#include "pty_session.h"
#include "run_steps.h"

namespace lofra::e2e {
namespace {

using Rows = std::vector<std::string>;

// Rows first..last of the screen, trailing blanks cut.
Rows rowsOf(const PtySession& session, int first, int last) {
  Rows rows;
  for (int r = first; r <= last; ++r) rows.push_back(session.text(r));
  return rows;
}

Rows blankRows(int count) {
  return Rows(static_cast<size_t>(count));
}

TEST(RunFlow, InstructionAndConfirmationScreens) {
  ScratchDir dir;
  PtySession session(dir);
  ASSERT_TRUE(reachFirstPrompt(session)) << session.dump();
  EXPECT_EQ(rowsOf(session, 1, 4), blankRows(4));
  EXPECT_EQ(rowsOf(session, 5, 14), Rows(kInstructionRows.begin(), kInstructionRows.end()));
  EXPECT_EQ(rowsOf(session, 16, 25), blankRows(10));
  EXPECT_EQ(session.cursor(), (Cell{15, 35})) << "the reply starts right behind \"? \"";

  session.send("first.txt");
  ASSERT_TRUE(session.waitForText(15, std::string(kFirstPrompt) + "first.txt")) << session.dump();
  session.send("\r");
  ASSERT_TRUE(session.waitForText(18, kSecondPrompt)) << session.dump();
  EXPECT_EQ(session.text(16), "");
  EXPECT_EQ(session.text(17), kSecondExample);
  EXPECT_EQ(session.cursor(), (Cell{18, 35}));

  session.send("second.txt\r");
  ASSERT_TRUE(session.waitForText(10, kConfirmQuestion)) << session.dump();
  EXPECT_EQ(rowsOf(session, 1, 2), blankRows(2));
  auto expected = confirmationRows("first.txt", "second.txt");
  EXPECT_EQ(rowsOf(session, 3, 10), Rows(expected.begin(), expected.end())) << session.dump();
  EXPECT_EQ(rowsOf(session, 11, 25), blankRows(15));
  EXPECT_FALSE(session.cursorVisible()) << "the cursor shows only while a reply is typed";
}

// Every key but C and c quits at the confirmation question, straight to the clean-up.
TEST(RunFlow, AnyKeyButCQuitsThroughTheCleanUp) {
  struct Case {
    const char* what;
    std::string_view key;
  };
  const Case cases[] = {
      {"Q", "Q"},       {"q", "q"}, {"Esc", "\x1b"},    {"Enter", "\r"},     {"F1", "\x1bOP"},
      {"Up", "\x1b[A"}, {"x", "x"}, {"Ctrl-C", "\x03"}, {"PgUp", "\x1b[5~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    putSmallFiles(dir);
    const std::string earlier = "an earlier run's output\r\n";
    dir.put("Lofra.lst", earlier);
    PtySession session(dir);
    ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
    session.send(c.key);
    auto status = session.waitExit();
    ASSERT_TRUE(status) << session.dump();
    EXPECT_EQ(*status, ExitStatus::exited(0));
    EXPECT_EQ(rowsOf(session, 1, 4), blankRows(4)) << session.dump();
    EXPECT_EQ(session.text(5), kClosing) << session.dump();
    EXPECT_EQ(rowsOf(session, 6, 25), blankRows(20));
    EXPECT_EQ(session.cursor(), (Cell{6, 1}));
    EXPECT_TRUE(session.cursorVisible()) << "the cursor is shown again at the end";
    EXPECT_EQ(dir.names(), (Rows{"Lofra.lst", "f1", "f2"})) << "bucket files gone, no new file";
    EXPECT_EQ(dir.read("Lofra.lst"), earlier) << "quitting must not touch the output file";
  }
}

TEST(RunFlow, CAndSmallCGoOnToTheDoneScreen) {
  for (std::string_view key : {"C", "c"}) {
    SCOPED_TRACE(key);
    ScratchDir dir;
    putSmallFiles(dir);
    PtySession session(dir);
    ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
    session.send(key);
    ASSERT_TRUE(session.waitForText(4, kDone)) << session.dump();
    EXPECT_TRUE(session.stillRunningAfter(std::chrono::milliseconds(300)))
        << "the done screen waits for a key";
    session.send("x");
    auto status = session.waitExit();
    ASSERT_TRUE(status) << session.dump();
    EXPECT_EQ(*status, ExitStatus::exited(0));
    EXPECT_EQ(session.text(5), kClosing) << session.dump();
    EXPECT_TRUE(bucketFilesAmong(dir.names()).empty());
  }
}

TEST(RunFlow, CompleteRunWritesTheLinesOfFile2NotInFile1) {
  ScratchDir dir;
  // Case of A-Z does not count; trailing blanks and bytes above 127 do; the empty line of file #2
  // is found because file #1 holds one; the first line of every bucket file ("eeeeeeeee") is
  // never taken for a line of file #1.
  dir.put("one.txt", "Apple\r\nHELLO world\r\n123\r\n\r\n\xc9t\xc9\r\nKept 7\r\n");
  std::string two =
      "hello WORLD\r\nBanana\r\n123\r\n456\r\nBANANA\r\nEEEEEEEEE\r\napple \r\n\r\n"
      "\xc9T\xc9\r\n\xe9t\xe9\r\n";
  std::string expected = "banana\r\n456\r\nbanana\r\neeeeeeeee\r\napple \r\n\xe9t\xe9\r\n";
  // Enough lines not found that the output file takes several blocks on disk.
  for (int i = 0; i < 60; ++i) {
    std::string line = "Kept " + std::to_string(i);
    two += line + "\r\n";
    if (i != 7) expected += "kept " + std::to_string(i) + "\r\n";
  }
  two += "zebra";  // the last line has no line end
  expected += "zebra\r\n";
  dir.put("two.txt", two);

  PtySession session(dir);
  ASSERT_TRUE(reachConfirmation(session, "one.txt", "two.txt")) << session.dump();
  session.send("c");
  ASSERT_TRUE(session.waitForText(4, kDone)) << session.dump();
  EXPECT_TRUE(session.waitUntil([&] { return dir.read("Lofra.lst") == expected; }))
      << "the output file is complete while the done screen waits";
  EXPECT_TRUE(session.stillRunningAfter(std::chrono::milliseconds(0)));
  session.send(" ");
  auto status = session.waitExit();
  ASSERT_TRUE(status) << session.dump();
  EXPECT_EQ(*status, ExitStatus::exited(0));
  EXPECT_EQ(session.text(5), kClosing) << session.dump();
  EXPECT_EQ(dir.names(), (Rows{"Lofra.lst", "one.txt", "two.txt"}));
  EXPECT_EQ(dir.read("Lofra.lst"), expected);
}

TEST(RunFlow, KeyTypedDuringTheComparisonEndsTheDoneScreen) {
  ScratchDir dir;
  putSmallFiles(dir);
  PtySession session(dir);
  ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
  session.send("cx");  // x waits in the type-ahead while the files are worked through
  auto status = session.waitExit();
  ASSERT_TRUE(status) << session.dump();
  EXPECT_EQ(*status, ExitStatus::exited(0));
  EXPECT_EQ(session.text(5), kClosing) << session.dump();
  EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\n");
}

}  // namespace
}  // namespace lofra::e2e
