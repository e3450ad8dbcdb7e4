// A run that ends during the lookup leaves LOFRA.LST with what it had written: standard error
// says that it is incomplete, how many lines it holds and up to which line of file #2 they go,
// and that it replaced the file of that name that was there before. Before its first block the
// new file has not taken the name: an old LOFRA.LST is whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "program_words.h"
#include "run_finish.h"
#include "run_steps.h"
#include "stream_run.h"

namespace lofra::e2e {
namespace {

namespace fs = std::filesystem;

std::string where(const ScratchDir& dir) {
  return fs::canonical(dir.path()).string();
}

// A failure in the lookup's third line: the two before it were new, and were written.
TEST(IncompleteOutput, AFailureDuringTheLookupSaysWhatLofraLstHolds) {
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "an old Lofra.lst was there" : "no Lofra.lst before");
    ScratchDir dir;
    dir.put("f1", "Apple\r\n");
    dir.put("f2", "cherry\r\napple\r\ndamson\r\n" + std::string(40'000, 'x') + "\r\nfig\r\n");
    if (before) dir.put("Lofra.lst", "what an earlier run found\r\n");
    StreamRun run = runStream(dir, "f1\rf2\rcx", Channel::pipe, Channel::pipe);
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, ExitStatus::exited(5));
    EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\ndamson\r\n");
    const std::string line = "lofra: output file \"Lofra.lst\" (" +
                             shownPath(where(dir) + "/Lofra.lst") +
                             ") is incomplete: it holds 2 lines, the new ones among "
                             "lines 1 to 3 of file #2" +
                             (before ? "; it replaced the Lofra.lst that was there before" : "") +
                             "; the lookup had gone through 3 lines of file #2 (0 % of its "
                             "bytes), 2 of them new\n";
    EXPECT_NE(run.errors.find(line), std::string::npos) << run.errors;
  }
}

// A signal in the middle of the lookup: the block that waited for the disk is lost, so what
// standard error says is what reached it.
TEST(IncompleteOutput, ASignalDuringTheLookupSaysWhatReachedTheDisk) {
  ScratchDir dir;
  dir.put("f1", "Apple\r\n");
  std::string file2;
  for (int i = 0; i < 300'000; ++i)
    file2 += (i % 3 == 0 ? "apple" : "new " + std::to_string(i)) + "\r\n";
  dir.put("f2", file2);
  PtySession session(dir);
  ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
  session.send("c");
  // Well into the pass, where blocks have gone out, and far from its end.
  ASSERT_TRUE(session.waitUntil([&] {
    const std::string row = session.text(10);
    constexpr std::string_view kSearch = "Searching for: new ";
    return row.starts_with(kSearch) && row.size() > kSearch.size() + 4;
  })) << session.dump();
  // Stopped, it is where the screen shows it; the signal waits for it to go on.
  kill(session.pid(), SIGSTOP);
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(session.pid()), &info, WSTOPPED);
  session.stillRunningAfter(std::chrono::milliseconds(50));
  ASSERT_NE(session.text(4), kDone) << "the lookup was over before the signal";
  kill(session.pid(), SIGTERM);
  kill(session.pid(), SIGCONT);
  auto status = session.waitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::killedBy(SIGTERM));
  const std::string errors = session.errors();
  std::smatch said;
  const std::regex line(
      "\nlofra: output file \"Lofra.lst\" is incomplete: it holds ([0-9,]+) lines, the new ones "
      "among lines 1 to ([0-9,]+) of file #2(, and the start of the next one)?; the lookup had "
      "gone through ([0-9,]+) lines of file #2 \\(([0-9]+) % of its bytes\\), ([0-9,]+) of them "
      "new\n");
  ASSERT_TRUE(std::regex_search(errors, said, line)) << errors;
  auto number = [](std::string text) {
    std::erase(text, ',');
    return std::stoul(text);
  };
  const unsigned long lines = number(said[1]);
  const unsigned long upTo = number(said[2]);
  // The new lines among file #2's first lines, as the whole lines Lofra.lst holds.
  std::string expected;
  unsigned long newOnes = 0;
  for (unsigned long i = 0; i < upTo; ++i) {
    if (i % 3 != 0) {
      expected += "new " + std::to_string(i) + "\r\n";
      ++newOnes;
    }
  }
  EXPECT_EQ(lines, newOnes);
  const std::string held = dir.read("Lofra.lst").value_or("");
  EXPECT_EQ(held.substr(0, expected.size()), expected);
  EXPECT_EQ(held.size() > expected.size(), said[3].matched) << "a line cut short at the end";
  EXPECT_GT(lines, 0u);
  // How far the lookup came, past the lines that reached the disk: its new lines counted whole.
  const unsigned long lookedUp = number(said[4]);
  EXPECT_GE(lookedUp, upTo);
  EXPECT_LT(lookedUp, 300'000u);
  EXPECT_EQ(number(said[6]), lookedUp - (lookedUp + 2) / 3);
  unsigned long bytesDone = 0;
  for (unsigned long i = 0; i < lookedUp; ++i)
    bytesDone += (i % 3 == 0 ? 5 : 4 + std::to_string(i).size()) + 2;
  EXPECT_EQ(number(said[5]), bytesDone * 100 / file2.size()) << "the share of file #2's bytes";
}

// Ended during a lookup that has written nothing yet (every line so far is found), the run
// leaves the old Lofra.lst whole, by a signal it handles and by one it cannot: the new file is
// made under a name of its own and takes Lofra.lst only at its first block. The next run clears
// that name away.
TEST(IncompleteOutput, AnOldLofraLstKeepsItsBytesUntilTheFirstBlock) {
  const std::string old = "what an earlier run found\r\n";
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    // Each lookup reads the whole bucket to its last line, which it finds: a long pass that
    // writes nothing.
    std::string file1;
    for (int i = 0; i < 5000; ++i)
      file1 += "w" + std::to_string(i) + " shares its first letter\r\n";
    std::string file2;
    for (int i = 0; i < 100'000; ++i) file2 += "W4999 SHARES ITS FIRST LETTER\r\n";
    dir.put("f1", file1);
    dir.put("f2", file2);
    dir.put("Lofra.lst", old);
    {
      PtySession session(dir);
      ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
      session.send("c");
      ASSERT_TRUE(session.waitUntil([&] {
        return session.text(3) == "LOOKING!" && session.text(10).starts_with("Searching for: ");
      })) << session.dump();
      kill(session.pid(), signal);
      auto status = session.waitExit();
      ASSERT_TRUE(status);
      EXPECT_EQ(*status, ExitStatus::killedBy(signal));
      EXPECT_EQ(dir.read("Lofra.lst"), old);
      EXPECT_EQ(dir.read("Lofra.lst.$$$"), "") << "the new file, under its own name";
      if (signal == SIGTERM) {
        // Every line so far was found: the account says how far the lookup came all the same.
        const std::regex said(
            "\nlofra: output file \"Lofra.lst\" is as it was before this run, if it was there "
            "at all: nothing this run wrote has taken its name; the lookup had gone through "
            "[1-9][0-9,]* lines of file #2 \\([0-9]+ % of its bytes\\), none of them new\n");
        EXPECT_TRUE(std::regex_search(session.errors(), said)) << session.errors();
      }
    }
    dir.put("f1", "Apple\r\n");
    dir.put("f2", "cherry\r\n");
    StreamRun next = runStream(dir, "f1\rf2\rcx", Channel::pipe, Channel::pipe);
    ASSERT_TRUE(next.status);
    EXPECT_EQ(*next.status, ExitStatus::exited(0)) << next.errors;
    EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"Lofra.lst", "f1", "f2"}))
        << "the buckets and the new file's own name the killed run left are cleared away";
  }
}

}  // namespace
}  // namespace lofra::e2e
