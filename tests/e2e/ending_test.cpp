// How a run ends after a failure or a break: the report rows, the key wait, the exit status,
// and what stays on disk.
#include <gtest/gtest.h>

#include "pty_session.h"
#include "run_steps.h"

namespace lofra::e2e {
namespace {

// Runs with a file #1 that does not exist up to the key wait; c continues, ahead is typed with it.
void failOnMissingFile1(PtySession& session, const ScratchDir& dir, std::string_view ahead = "") {
  putSmallFiles(dir);
  ASSERT_TRUE(reachConfirmation(session, "nosuch.txt", "f2")) << session.dump();
  session.send("c" + std::string(ahead));
  ASSERT_TRUE(session.waitForText(10, kHitAnyKey)) << session.dump();
}

TEST(Ending, MissingFile1GivesTheReportAndWaitsForAFreshKey) {
  ScratchDir dir;
  PtySession session(dir);
  failOnMissingFile1(session, dir, "x");  // x is typed before the failure
  EXPECT_EQ(session.text(5), kIndexing);
  EXPECT_EQ(session.text(6), "");
  EXPECT_EQ(session.text(7), "");
  EXPECT_TRUE(isReport(session.text(8), "File not found")) << session.dump();
  EXPECT_EQ(session.text(9), "");
  EXPECT_TRUE(session.stillRunningAfter(std::chrono::milliseconds(500)))
      << "a key typed before the failure must not end the wait";

  auto status = session.pressUntilExit("y");
  ASSERT_TRUE(status) << session.dump();
  EXPECT_EQ(*status, ExitStatus::exited(53));
  EXPECT_EQ(session.cursor(), (Cell{11, 1}));
  EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
  auto names = dir.names();
  EXPECT_EQ(bucketFilesAmong(names), bucketFileNames()) << "no clean-up after a failure";
  for (const auto& bucket : bucketFileNames()) EXPECT_EQ(dir.read(bucket), "eeeeeeeee\r\n");
}

TEST(Ending, SameFailureGivesTheSameAddress) {
  std::string reports[2];
  for (auto& report : reports) {
    ScratchDir dir;
    PtySession session(dir);
    failOnMissingFile1(session, dir);
    report = session.text(8);
    EXPECT_TRUE(session.pressUntilExit(" "));
  }
  EXPECT_TRUE(isReport(reports[0], "File not found")) << reports[0];
  EXPECT_EQ(reports[0], reports[1]);
}

TEST(Ending, EmptyNamesFailWithBadFileName) {
  ScratchDir dir;
  PtySession session(dir);
  ASSERT_TRUE(reachConfirmation(session, "", "")) << session.dump();
  EXPECT_EQ(session.text(8), "Compare  to .");
  session.send("c");
  ASSERT_TRUE(session.waitForText(10, kHitAnyKey)) << session.dump();
  EXPECT_TRUE(isReport(session.text(8), "Bad file name or number")) << session.dump();
  auto status = session.pressUntilExit(" ");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(52));
}

TEST(Ending, CtrlCWhileTypingIsABreak) {
  ScratchDir dir;
  PtySession session(dir);
  ASSERT_TRUE(reachFirstPrompt(session)) << session.dump();
  session.send("C:\\TE");
  ASSERT_TRUE(session.waitForText(15, std::string(kFirstPrompt) + "C:\\TE")) << session.dump();
  session.send("\x03");
  ASSERT_TRUE(session.waitForText(16, kHitAnyKey)) << session.dump();
  EXPECT_EQ(session.text(15), std::string(kFirstPrompt) + "C:\\TE*Break*");
  EXPECT_EQ(session.text(17), "") << "the second question is never asked";
  auto status = session.pressUntilExit("\x03");  // in the key wait Ctrl-C is just a key
  ASSERT_TRUE(status) << session.dump();
  EXPECT_EQ(*status, ExitStatus::exited(130));
  EXPECT_EQ(session.cursor(), (Cell{17, 1}));
  EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
  EXPECT_EQ(bucketFilesAmong(dir.names()), bucketFileNames());
}

// With standard output in a file the report goes there, and nothing waits for a key even though
// the keyboard is still the terminal.
TEST(Ending, FailureWithOutputRedirectedEndsAtOnce) {
  ScratchDir dir;
  ScratchDir capture;
  putSmallFiles(dir);
  PtySession session(dir, {.stdoutFile = (capture.path() / "out").string()});
  ASSERT_TRUE(session.waitUntil([&] { return (session.termiosNow().c_lflag & ICANON) == 0; }))
      << "the program takes the keyboard";
  session.send("nosuch.txt\rf2\rc");
  auto status = session.waitExit();
  ASSERT_TRUE(status) << "no key wait with output redirected";
  EXPECT_EQ(*status, ExitStatus::exited(53));
  std::string out = capture.read("out").value_or("");
  EXPECT_NE(out.find("\r\nFile not found in module LOFRA    at address "), std::string::npos)
      << out;
  EXPECT_EQ(out.find(kHitAnyKey), std::string::npos);
  EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
}

}  // namespace
}  // namespace lofra::e2e
