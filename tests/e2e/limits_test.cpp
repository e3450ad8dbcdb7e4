// Limits and faults that no file system in a test can show by itself: a file-size limit, and
// faults injected into single system calls of a whole run. Each must end with its report, the
// terminal as it was, and on disk exactly what was written before it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_session.h"
#include "run_finish.h"
#include "run_steps.h"
#include "stream_run.h"
#include "testing/emulation.h"

namespace lofra::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> numbered(const std::string& stem, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(stem + std::to_string(i));
  return lines;
}

// A file-size limit of 4 blocks of 512 bytes (ulimit -f, as a user sets it) ends the run as a
// full disk does: the file keeps the whole blocks that fitted.
TEST(Limits, FileSizeLimitIsAFullDisk) {
  struct Case {
    const char* what;
    std::string file1, file2;
    std::string file;      // the file that reaches the limit
    std::string expected;  // what it would hold without the limit
  };
  const std::string apples = crlf(numbered("Apple with some text ", 400));
  const std::string cherries = crlf(numbered("Cherry with some text ", 400));
  const Case cases[] = {
      {"while the bucket files are filled", apples, "x\r\n", "a.$$$", kSentinel + lowered(apples)},
      {"while the output file is written", "Apple\r\n", cherries, "Lofra.lst", lowered(cherries)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.put("f1", c.file1);
    dir.put("f2", c.file2);
    PtyOptions options;
    options.argv = {"/bin/sh", "-c", "ulimit -f 4 && exec \"$0\"", lofraBinary()};
    PtySession session(dir, options);
    Finish finish = runToEnd(session, "f1", "f2");
    ASSERT_TRUE(finish.status) << finish.screen;
    EXPECT_EQ(*finish.status, ExitStatus::exited(61)) << finish.screen;
    expectReports(finish, {"Disk full"});
    expectTerminalBack(session);
    std::string held = dir.read(c.file).value_or("");
    EXPECT_EQ(held.size(), 4u * 512u);
    EXPECT_EQ(c.expected.substr(0, held.size()), held);
    EXPECT_EQ(bucketFilesAmong(dir.names()), bucketFileNames());
  }
}

// Each bucket file is held by a descriptor of its own for as long as the run keeps it, so that
// no new file can take its device and inode: a run needs 35 descriptors (the standard three,
// the directory's lock, the 27 buckets, and a bucket, the output file and file #2 at a lookup).
// Without room for them it stops at the set-up with 67, at the bucket that found none, before
// anything is compared.
TEST(Limits, OpenFilesLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own checks take descriptors that such a limit leaves none for";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizers' own checks take descriptors that such a limit leaves none for";
#endif
#endif
  LOFRA_SKIP_UNDER_EMULATOR("the emulator holds descriptors of its own under the same limit");
  struct Case {
    int limit;
    int status;
  };
  for (const Case& c : {Case{20, 67}, Case{40, 0}}) {
    SCOPED_TRACE(c.limit);
    ScratchDir dir;
    putSmallFiles(dir);
    PtyOptions options;
    options.argv = {"/bin/sh", "-c", "ulimit -n " + std::to_string(c.limit) + " && exec \"$0\"",
                    lofraBinary()};
    PtySession session(dir, options);
    Finish finish = runToEnd(session, "f1", "f2");
    ASSERT_TRUE(finish.status) << finish.screen;
    EXPECT_EQ(*finish.status, ExitStatus::exited(c.status)) << finish.screen;
    expectTerminalBack(session);
    if (c.status == 0) {
      EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\n");
      continue;
    }
    expectReports(finish, {"Too many files"});
    EXPECT_NE(session.errors().find("cannot create or open it for writing: Too many open files"),
              std::string::npos)
        << session.errors();
    EXPECT_FALSE(dir.exists("z.$$$")) << "the set-up stopped where it found no descriptor";
  }
}

// An old, longer Lofra.lst whose name the new one cannot take keeps its contents: nothing is
// written into it, and no other file takes its name. What the run wrote stays under the name
// it was made under, which standard error gives.
TEST(InjectedFaults, OldOutputFileThatCannotBeRemoved) {
  ScratchDir dir;
  std::string why;
  // rename, renameat or renameat2, as the C library has it on each machine
  auto argv = tracedLofra({"-o", "/dev/null", "-e", "trace=/^rename(at2?)?$", "-e",
                           "inject=/^rename(at2?)?$:error=EPERM", "-P", "Lofra.lst.$$$"},
                          why);
  if (!argv) GTEST_SKIP() << why;
  const std::string old = crlf(numbered("an older and longer line ", 20));
  dir.put("Lofra.lst", old);
  putSmallFiles(dir);
  PtySession session(dir, PtyOptions{.stdoutFile = {}, .argv = *argv});
  Finish finish = runToEnd(session, "f1", "f2");
  ASSERT_TRUE(finish.status) << finish.screen;
  EXPECT_EQ(*finish.status, ExitStatus::exited(75)) << finish.screen;
  expectReports(finish, {"Path/File access error"});
  expectTerminalBack(session);
  EXPECT_EQ(dir.read("Lofra.lst"), old);
  EXPECT_EQ(dir.read("Lofra.lst.$$$"), "cherry\r\n");
  EXPECT_NE(session.errors().find("Operation not permitted: the one there is as it was, and what "
                                  "this run wrote stays in Lofra.lst.$$$"),
            std::string::npos)
      << session.errors();
  EXPECT_EQ(dir.read("a.$$$"), kSentinel + "apple\r\n") << "the run came as far as the output";
}

// The lookup by case of a name that is not there as typed lists its directory; when that list
// cannot be opened for want of a descriptor, the report is the one the open itself would give.
TEST(InjectedFaults, NoDescriptorForTheLookupByCase) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "sub");
  dir.put("sub/file1", "Apple\r\n");
  dir.put("f2", "apple\r\n");
  const std::string sub = (dir.path() / "sub").string() + "/";
  std::string why;
  auto argv = tracedLofra(
      {"-o", "/dev/null", "-e", "trace=openat", "-e", "inject=openat:error=EMFILE", "-P", sub},
      why);
  if (!argv) GTEST_SKIP() << why;
  PtySession session(dir, PtyOptions{.stdoutFile = {}, .argv = *argv});
  Finish finish = runToEnd(session, sub + "FILE1", "f2");
  ASSERT_TRUE(finish.status) << finish.screen;
  EXPECT_EQ(*finish.status, ExitStatus::exited(67)) << finish.screen;
  expectReports(finish, {"Too many files"});
  expectTerminalBack(session);
  expectOtherBucketsEmpty(dir, {});
}

// The kernel's ENOMEM from any call is 7 "Out of memory"; a statx that a signal cuts short is
// made again, and the run goes on.
TEST(InjectedFaults, NoMemoryForACallIsOutOfMemory) {
  struct Case {
    const char* what;
    std::vector<std::string> options;  // the fault and the path it is limited to
    int status;
    const char* report;  // nullptr: the run completes
  };
  const Case cases[] = {
      {"making a bucket file",
       {"-e", "inject=openat:error=ENOMEM", "-P", "q.$$$"},
       7,
       "Out of memory"},
      {"reading file #1", {"-e", "inject=read:error=ENOMEM", "-P", "f1"}, 7, "Out of memory"},
      {"appending to a bucket file",
       {"-e", "inject=pwrite64:error=ENOMEM:when=2", "-P", "{dir}/a.$$$"},
       7,
       "Out of memory"},
      {"learning who a file is, cut short",
       // file #1's: a 32-bit loader asks statx about each library, before the program runs
       {"-e", "inject=statx:error=EINTR:when=1..3", "-P", "{dir}/f1"},
       0,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    putSmallFiles(dir);
    std::string why;
    auto argv = tracedLofraIn(dir, c.options, why);
    if (!argv) GTEST_SKIP() << why;
    PtySession session(dir, PtyOptions{.stdoutFile = {}, .argv = *argv});
    Finish finish = runToEnd(session, "f1", "f2");
    ASSERT_TRUE(finish.status) << finish.screen;
    EXPECT_EQ(*finish.status, ExitStatus::exited(c.status)) << finish.screen;
    if (c.report != nullptr) {
      expectReports(finish, {c.report});
    } else {
      EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\n");
    }
    expectTerminalBack(session);
  }
}

// Memory so short that not even the exception that carries a failure can be made: at every
// address-space limit from the smallest that loads the program to one that lets it finish, the
// run ends by exit, never by an abort, and a status of 7 or 14 comes with its report or a line
// on standard error.
TEST(Limits, EveryAddressSpaceLimitEndsWithAStatus) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any such limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizers reserve more address space than any such limit";
#endif
#endif
  LOFRA_SKIP_UNDER_EMULATOR(
      "an address-space limit bounds the emulator's own mappings, which it dies of before the "
      "program can answer");
  // Coarse steps up to the smallest limit that loads the program, then fine ones from there.
  constexpr long kCoarse = 256 * 1024;
  constexpr long kFine = 16 * 1024;
  auto runWithin = [](long limit, ScratchDir& dir) {
    putSmallFiles(dir);
    return runStream(dir, "f1\rf2\rcx", Channel::pipe, Channel::pipe,
                     withLofra({"/usr/bin/prlimit", "--as=" + std::to_string(limit)}));
  };
  long limit = 2 * 1024 * 1024;
  for (; limit < 64 * 1024 * 1024; limit += kCoarse) {
    ScratchDir dir;
    StreamRun run = runWithin(limit, dir);
    ASSERT_TRUE(run.status) << run.output;
    if (run.status->code != 127) break;
  }
  bool finished = false;
  for (limit -= kCoarse; limit < 64 * 1024 * 1024 && !finished; limit += kFine) {
    SCOPED_TRACE(limit);
    ScratchDir dir;
    StreamRun run = runWithin(limit, dir);
    ASSERT_TRUE(run.status) << run.output;
    ASSERT_EQ(run.status->signal, 0) << run.errors;
    const int code = run.status->code;
    finished = code == 0;
    if (code == 0 || code == 127) continue;  // 127: the loader could not map the program
    ASSERT_TRUE(code == 7 || code == 14) << run.errors << run.output;
    EXPECT_TRUE(run.output.find(" in module LOFRA") != std::string::npos ||
                run.errors == "lofra: out of memory\n")
        << run.errors << run.output;
  }
  EXPECT_TRUE(finished) << "no limit let the run finish";
}

// The current directory goes while the confirmation screen waits: the first bucket file cannot
// be made again, and the report says that its path is not there.
TEST(Faults, CurrentDirectoryRemovedWhileTheConfirmationWaits) {
  ScratchDir dir;
  ScratchDir inputs;
  inputs.put("f1", "Apple\r\n");
  inputs.put("f2", "apple\r\n");
  PtySession session(dir);
  Finish finish = runToEnd(session, (inputs.path() / "f1").string(),
                           (inputs.path() / "f2").string(), [&] { fs::remove_all(dir.path()); });
  ASSERT_TRUE(finish.status) << finish.screen;
  EXPECT_EQ(*finish.status, ExitStatus::exited(76)) << finish.screen;
  expectReports(finish, {"Path not found"});
  expectTerminalBack(session);
  EXPECT_FALSE(fs::exists(dir.path()));
  EXPECT_EQ(inputs.names(), (std::vector<std::string>{"f1", "f2"}));
}

// Each screen reaches the terminal before the work it announces: the system calls of a whole
// run, in order, show the screen's text written before the first bucket file is made, filled
// and removed.
TEST(Screens, EachScreenIsUpBeforeItsWork) {
  ScratchDir dir;
  ScratchDir scratch;
  putSmallFiles(dir);
  const std::string log = (scratch.path() / "trace").string();
  std::string why;
  auto argv =
      tracedLofra({"-o", log, "-s", "100000", "-e", "trace=write,openat,unlink,unlinkat"}, why);
  if (!argv) GTEST_SKIP() << why;
  PtySession session(dir, PtyOptions{.stdoutFile = {}, .argv = *argv});
  Finish finish = runToEnd(session, "f1", "f2");
  ASSERT_TRUE(finish.status) << finish.screen;
  EXPECT_EQ(*finish.status, ExitStatus::exited(0)) << finish.screen;

  std::vector<std::string> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  auto firstWith = [&](const std::string& call, const std::string& text) {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].find(call) != std::string::npos && calls[i].find(text) != std::string::npos) {
        return i;
      }
    }
    return calls.size();
  };
  const struct {
    std::string text, call, file;
  } steps[] = {
      {"Please wait - setting up index files!", "openat(", "\"none.$$$\""},
      {"Creating index files...please wait!", "openat(", "\"f1\""},
      // unlink or unlinkat, as the C library has it (aarch64's knows only the second)
      {"Cleaning up! Please wait!", "unlink", "\"none.$$$\""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text);
    const size_t shown = firstWith("write(", step.text);
    const size_t work = firstWith(step.call, step.file);
    ASSERT_LT(work, calls.size());
    EXPECT_LT(shown, work);
  }
}

}  // namespace
}  // namespace lofra::e2e
