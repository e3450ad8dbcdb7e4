// Real faults under the running program: a full file system, a bucket file that goes away,
// special files named as input, lines too long to read, every byte value, and a current directory
// that cannot be written. Each run must end with its report, the terminal as it was, and every
// line that was closed into a file still on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "fifo.h"
#include "pty_session.h"
#include "run_finish.h"
#include "run_steps.h"
#include "testing/line_model.h"

namespace lofra::e2e {
namespace {

namespace fs = std::filesystem;

struct FullDiskCase {
  const char* what;
  long freePages;  // pages of the tmpfs left once the 27 bucket files are created
  std::string file1, file2;
  std::vector<std::string> messages;
  int status;
  std::function<void(const ScratchDir&)> onDisk;
};

std::string appleLine(int i) {
  char line[64];
  std::snprintf(line, sizeof line, "Apple%05d with some text to fill the bucket", i);
  return line;
}

std::vector<std::string> cherryLines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back("Cherry" + std::to_string(i));
  return lines;
}

// a.$$$ holds its sentinel, then whole lines of file #1 in order, then at most the start of the
// one line whose write did not fit.
void expectAppleBucketCut(const ScratchDir& dir, int total) {
  std::string bucket = dir.read("a.$$$").value_or("");
  ASSERT_EQ(bucket.substr(0, kSentinel.size()), kSentinel);
  size_t at = kSentinel.size();
  int whole = 0;
  for (; whole < total; ++whole) {
    std::string line = lowered(appleLine(whole)) + "\r\n";
    if (bucket.compare(at, line.size(), line) != 0) break;
    at += line.size();
  }
  EXPECT_GT(whole, 0) << "lines closed into the bucket before the disk was full";
  EXPECT_LT(whole, total) << "the disk cannot have held them all";
  std::string next = lowered(appleLine(whole)) + "\r\n";
  std::string tail = bucket.substr(at);
  EXPECT_LT(tail.size(), next.size());
  EXPECT_EQ(next.substr(0, tail.size()), tail) << "nothing but the cut line behind the last";
}

std::vector<FullDiskCase> fullDiskCases() {
  std::vector<std::string> file1{"Banana", "123"};
  for (int i = 0; i < 3000; ++i) file1.push_back(appleLine(i));
  const std::string many = crlf(cherryLines(5000));
  const std::string expectedOutput = lowered(many);
  return {
      {"while the bucket files are filled",
       5,
       crlf(file1),
       "x\r\n",
       {"Disk full"},
       61,
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("b.$$$"), kSentinel + "banana\r\n");
         EXPECT_EQ(dir.read("none.$$$"), kSentinel + "123\r\n");
         expectOtherBucketsEmpty(dir, {"a.$$$", "b.$$$", "none.$$$"});
         expectAppleBucketCut(dir, 3000);
         EXPECT_FALSE(dir.read("Lofra.lst")) << "the lookup never began";
       }},
      {"while the output file is written",
       3,
       "Apple\r\n",
       many,
       {"Disk full"},
       61,
       [expectedOutput](const ScratchDir& dir) {
         std::string out = dir.read("Lofra.lst").value_or("");
         EXPECT_GT(out.size(), 0u) << "the blocks that fitted stay";
         EXPECT_LT(out.size(), expectedOutput.size());
         EXPECT_EQ(out.size() % 512, 0u) << "only whole blocks reach the disk";
         EXPECT_EQ(expectedOutput.substr(0, out.size()), out);
         EXPECT_EQ(dir.read("a.$$$"), kSentinel + "apple\r\n");
       }},
      {"at the last close of the output file",
       0,
       "Apple\r\n",
       "Cherry\r\n",
       {"Disk full"},
       61,
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("Lofra.lst"), "") << "its one waiting line did not fit";
         EXPECT_EQ(dir.read("a.$$$"), kSentinel + "apple\r\n");
       }},
      {"once more while the ending closes the output file",
       0,
       "Apple\r\n",
       "Cherry\r\n" + std::string(1'000'000, 'y') + "\r\n",
       {"Illegal function call", "Disk full"},
       5,
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("Lofra.lst"), "") << "its one waiting line did not fit";
         EXPECT_EQ(bucketFilesAmong(dir.names()), bucketFileNames());
       }},
  };
}

TEST(Faults, FullFileSystem) {
  for (const FullDiskCase& c : fullDiskCases()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ScratchDir inputs;
    std::string why;
    auto tmpfs = Tmpfs::mount(dir.path(), 27 + c.freePages, false, why);
    if (!tmpfs) GTEST_SKIP() << why;
    inputs.put("f1", c.file1);
    inputs.put("f2", c.file2);
    PtySession session(dir);
    Finish finish =
        runToEnd(session, (inputs.path() / "f1").string(), (inputs.path() / "f2").string());
    ASSERT_TRUE(finish.status) << finish.screen;
    EXPECT_EQ(*finish.status, ExitStatus::exited(c.status)) << finish.screen;
    expectReports(finish, c.messages);
    expectTerminalBack(session);
    EXPECT_EQ(bucketFilesAmong(dir.names()), bucketFileNames()) << "no clean-up after a failure";
    c.onDisk(dir);
  }
}

std::vector<std::string> mangoLines(int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i < to; ++i) lines.push_back("Mango" + std::to_string(i) + " not in file one");
  return lines;
}

// File #2 comes through a FIFO, so the lookup pass is certainly under way, with a known number
// of lines behind it, when the bucket file goes.
TEST(Faults, BucketFileDeletedDuringTheLookupPass) {
  ScratchDir dir;
  std::vector<std::string> file1;
  for (int i = 0; i < 100; ++i) file1.push_back("Mango" + std::to_string(i));
  dir.put("f1", crlf(file1));
  Fifo file2(dir, "f2");
  const auto before = mangoLines(0, 30);
  file2.write(crlf(before));
  PtySession session(dir);
  ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
  session.send("c");
  const pid_t pid = lofraChild();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(session.waitUntil([&] { return blockedReading(pid, file2.path()); }))
      << session.dump();
  // While it waits for more of file #2, the screen shows how far the pass has come.
  EXPECT_TRUE(session.waitUntil([&] {
    return session.text(3) == "LOOKING!" && session.text(10) == "Searching for: " + before.back() &&
           session.text(13) == lowered(before.back()) + " is not matched!";
  })) << session.dump();
  fs::remove(dir.path() / "m.$$$");
  file2.write(crlf(mangoLines(30, 60)));
  file2.close();

  // The lines of file #1 that it held are lost: the lookup that needs it finds no file.
  const Finish finish = awaitFailure(session);
  ASSERT_TRUE(finish.status) << finish.screen;
  expectReports(finish, {"File not found"});
  EXPECT_EQ(*finish.status, ExitStatus::exited(53));
  expectTerminalBack(session);
  EXPECT_NE(session.errors().find("bucket file \"m.$$$\" (" + fs::canonical(dir.path()).string() +
                                  "/m.$$$): cannot open it for reading: No such file or directory"),
            std::string::npos)
      << session.errors();
  EXPECT_EQ(dir.read("Lofra.lst"), lowered(crlf(before))) << "every line looked up before it";
  std::vector<std::string> left = bucketFileNames();
  std::erase(left, "m.$$$");
  EXPECT_EQ(bucketFilesAmong(dir.names()), left);
}

// File #1 comes through a FIFO, so the fill is certainly under way, with lines of file #1 in
// m.$$$, when that bucket goes. The next line for it makes it anew, as an append makes an absent
// file; the index has lost the lines it held, so the run goes on but ends with 80, and says
// which bucket went. A lookup of a lost line then calls it new.
TEST(Faults, BucketFileDeletedDuringTheFill) {
  ScratchDir dir;
  Fifo file1(dir, "f1");
  dir.put("f2", "mango0\r\nmango1\r\ncherry\r\n");
  file1.write("Mango0\r\nApple\r\n");
  PtySession session(dir);
  ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
  session.send("c");
  const pid_t pid = lofraChild();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(session.waitUntil([&] {
    return blockedReading(pid, file1.path()) && dir.read("a.$$$") == kSentinel + "apple\r\n";
  })) << session.dump();
  fs::remove(dir.path() / "m.$$$");
  file1.write("Mango1\r\n");
  file1.close();
  ASSERT_TRUE(session.waitForText(4, kDone)) << session.dump();
  session.send(" ");
  const auto status = session.waitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(80));
  expectTerminalBack(session);
  EXPECT_EQ(dir.read("Lofra.lst"), "mango0\r\ncherry\r\n");
  EXPECT_NE(session.errors().find("bucket file \"m.$$$\" (" + fs::canonical(dir.path()).string() +
                                  "/m.$$$): it went during the fill"),
            std::string::npos)
      << session.errors();
  EXPECT_EQ(bucketFilesAmong(dir.names()), std::vector<std::string>{}) << "the clean-up ran";
}

// Names that are not plain files, given as file #1 against a small file #2.
TEST(Faults, SpecialFilesAsFileOne) {
  struct Case {
    const char* what;
    std::function<std::string(const ScratchDir&)> make;  // makes the file, gives its name
    std::vector<std::string> messages;                   // none: a complete run
    int status;
  };
  const Case cases[] = {
      {"a directory",
       [](const ScratchDir& dir) {
         fs::create_directory(dir.path() / "sub");
         return std::string("sub");
       },
       {"Path/File access error"},
       75},
      {"/dev/null", [](const ScratchDir&) { return std::string("/dev/null"); }, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.put("f2", "Apple\r\neeeeeeeee\r\n\r\n");
    const std::string name1 = c.make(dir);
    PtySession session(dir);
    Finish finish = runToEnd(session, name1, "f2");
    ASSERT_TRUE(finish.status) << finish.screen;
    EXPECT_EQ(*finish.status, ExitStatus::exited(c.status)) << finish.screen;
    expectTerminalBack(session);
    if (c.messages.empty()) {
      EXPECT_EQ(finish.reports.size(), 0u) << finish.screen;
      // The sentinel line of e.$$$ is never a match: with an empty file #1 nothing is found.
      EXPECT_EQ(dir.read("Lofra.lst"), "apple\r\neeeeeeeee\r\n\r\n");
      EXPECT_EQ(bucketFilesAmong(dir.names()), std::vector<std::string>{});
    } else {
      expectReports(finish, c.messages);
      EXPECT_EQ(finish.reportRow, 8) << "below the index screen";
      expectOtherBucketsEmpty(dir, {});
    }
  }
}

// A FIFO as file #1, its writer there before the program or only after it: either way the
// program waits for the lines, shows the step it waits in meanwhile, and
// splits them into the bucket files like a file's.
TEST(Faults, FifoAsFileOne) {
  for (bool writerFirst : {true, false}) {
    SCOPED_TRACE(writerFirst ? "the writer first" : "the writer later");
    ScratchDir dir;
    dir.put("f2", "apple\r\ncherry\r\nBANANA\r\n");
    std::unique_ptr<Fifo> held;
    if (writerFirst) {
      held = std::make_unique<Fifo>(dir, "f1");
      held->write("Apple\r\nBanana\r\n");
    } else {
      ASSERT_EQ(mkfifo((dir.path() / "f1").c_str(), 0644), 0);
    }
    PtySession session(dir);
    ASSERT_TRUE(reachConfirmation(session, "f1", "f2")) << session.dump();
    session.send("c");
    const pid_t pid = lofraChild();
    ASSERT_GT(pid, 0);
    if (writerFirst) {
      // Its lines are in the FIFO; once the program waits for more, closing ends the data.
      ASSERT_TRUE(session.waitUntil([&] { return blockedReading(pid, dir.path() / "f1"); }))
          << session.dump();
    } else {
      ASSERT_TRUE(session.waitUntil([&] { return blockedOpening(pid); })) << session.dump();
    }
    EXPECT_TRUE(session.waitForText(5, kIndexing)) << "the screen of the step that waits\n"
                                                   << session.dump();
    if (writerFirst) {
      held->close();
    } else {
      // The program waits as a reader, so a writer that does not wait may open now.
      const int writer = ::open((dir.path() / "f1").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(writer, 0) << std::strerror(errno);
      const std::string lines = "Apple\r\nBanana\r\n";
      EXPECT_EQ(::write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
      ::close(writer);
    }
    ASSERT_TRUE(session.waitForText(4, kDone)) << session.dump();
    session.send(" ");
    ASSERT_TRUE(session.waitForText(5, kClosing)) << session.dump();
    auto status = session.waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ExitStatus::exited(0));
    expectTerminalBack(session);
    EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\n");
  }
}

// A line beyond the longest that can be read stops the run with 5; everything read before it
// stays where it went.
TEST(Faults, LineOfAMillionBytes) {
  const std::string huge = std::string(1'000'000, 'x') + "\r\n";
  struct Case {
    const char* what;
    std::string file1, file2;
    std::function<void(const ScratchDir&)> onDisk;
  };
  const Case cases[] = {
      {"in file #1", "Apple\r\nBerry\r\n" + huge + "Cherry\r\n", "apple\r\n",
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("a.$$$"), kSentinel + "apple\r\n");
         EXPECT_EQ(dir.read("b.$$$"), kSentinel + "berry\r\n");
         expectOtherBucketsEmpty(dir, {"a.$$$", "b.$$$"});
         EXPECT_FALSE(dir.read("Lofra.lst"));
       }},
      {"in file #2", "Apple\r\n", "First\r\napple\r\nSecond\r\n" + huge + "third\r\n",
       [](const ScratchDir& dir) { EXPECT_EQ(dir.read("Lofra.lst"), "first\r\nsecond\r\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.put("f1", c.file1);
    dir.put("f2", c.file2);
    PtySession session(dir);
    Finish finish = runToEnd(session, "f1", "f2");
    ASSERT_TRUE(finish.status) << finish.screen;
    EXPECT_EQ(*finish.status, ExitStatus::exited(5));
    expectReports(finish, {"Illegal function call"});
    expectTerminalBack(session);
    EXPECT_EQ(bucketFilesAmong(dir.names()), bucketFileNames());
    c.onDisk(dir);
  }
}

// Each byte value first, in the middle and last in a line; the end mark 26 last of all.
std::string everyByte(const char* middle, const char* oddMiddle) {
  std::string data;
  for (int value = 0; value < 256; ++value) {
    if (value == 26) continue;
    const char v = static_cast<char>(value);
    data += v;
    data += value % 2 == 0 ? middle : oddMiddle;
    data += v;
    data += "tail";
    data += v;
    data += "\r\n";
  }
  return data + "\x1a" + "never read\r\n";
}

TEST(Faults, EveryByteValueInEveryPosition) {
  ScratchDir dir;
  const std::string file1 = everyByte("Mid", "Mid");
  const std::string file2 = everyByte("mID", "odd");  // even lines are found, odd ones not
  dir.put("f1", file1);
  dir.put("f2", file2);
  std::set<std::string> known;
  for (const auto& line : testing::linesOf(file1).lines) known.insert(lowered(line));
  std::string expected;
  for (const auto& line : testing::linesOf(file2).lines) {
    if (known.count(lowered(line)) == 0) expected += lowered(line) + "\r\n";
  }
  ASSERT_NE(expected, "");

  PtySession session(dir);
  Finish finish = runToEnd(session, "f1", "f2");
  ASSERT_TRUE(finish.status) << finish.screen;
  EXPECT_EQ(*finish.status, ExitStatus::exited(0)) << finish.screen;
  EXPECT_EQ(finish.reports.size(), 0u);
  expectTerminalBack(session);
  EXPECT_EQ(dir.read("Lofra.lst"), expected);
}

// A current directory in which no file can be made: the set-up fails on the first bucket file.
TEST(Faults, ReadOnlyCurrentDirectory) {
  ScratchDir dir;
  std::string why;
  auto tmpfs = Tmpfs::mount(dir.path(), 1, true, why);
  std::string message = "Permission denied";  // a read-only file system
  int number = 70;
  if (!tmpfs) {
    if (geteuid() == 0) GTEST_SKIP() << why;
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    message = "Path/File access error";  // a directory without write permission
    number = 75;
  }
  PtySession session(dir);
  ASSERT_TRUE(session.waitForText(8, kHitAnyKey)) << session.dump();
  EXPECT_EQ(session.text(4), "Please wait - setting up index files!");
  EXPECT_TRUE(isReport(session.text(6), message)) << session.dump();
  auto status = session.pressUntilExit(" ");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(number));
  expectTerminalBack(session);
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace lofra::e2e
