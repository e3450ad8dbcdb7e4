// The calls that read and identify the bucket files, seen in a whole run: each bucket is read
// from its first byte to the end its fill left it at, with no read that finds nothing; a read
// that fails there still ends the run with its report; identities come without statx too.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "pty_session.h"
#include "run_finish.h"
#include "run_steps.h"
#include "testing/emulation.h"

namespace lofra::e2e {
namespace {

constexpr int kBlock = 65536;  // what one read of an input file asks for

// File #1: a bucket a.$$$ of more than one block, a small b.$$$.
struct Buckets {
  std::string file1;
  int aSize = static_cast<int>(kSentinel.size());
  int bSize = static_cast<int>(kSentinel.size());
};

Buckets twoBuckets() {
  Buckets made;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "Apple number " + std::to_string(i) + " with some more text";
    made.file1 += line + "\r\n";
    made.aSize += static_cast<int>(line.size()) + 2;
  }
  for (const std::string line : {"Banana", "Blueberry"}) {
    made.file1 += line + "\r\n";
    made.bSize += static_cast<int>(line.size()) + 2;
  }
  return made;
}

// The results of the reads of each bucket opening for reading, in the order of the openings; a
// mapping of the bucket (where mmap is traced) shows as -1.
std::vector<std::vector<int>> bucketReads(const std::string& log) {
  static const std::regex open(
      R"(openat\(AT_FDCWD, "[a-z]+\.\$\$\$", O_RDONLY[^)]*\)\s+=\s+(\d+))");
  static const std::regex read(R"(read\((\d+), .*\)\s+=\s+(-?\d+))");
  // mmap2 on i386; an emulator may place the mapping itself (an address, MAP_FIXED).
  static const std::regex map(R"(mmap2?\([^,]+, \d+, PROT_READ, MAP_SHARED[^,]*, (\d+), 0\))");
  static const std::regex close(R"(close\((\d+)\))");
  std::vector<std::vector<int>> reads;
  std::string fd;
  std::ifstream in(log);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, open)) {
      fd = m[1];
      reads.emplace_back();
    } else if (!fd.empty() && std::regex_search(line, m, read) && m[1] == fd) {
      reads.back().push_back(std::stoi(m[2]));
    } else if (!fd.empty() && std::regex_search(line, m, map) && m[1] == fd) {
      reads.back().push_back(-1);
    } else if (!fd.empty() && std::regex_search(line, m, close) && m[1] == fd) {
      fd.clear();
    }
  }
  return reads;
}

// File #2 of the traced runs: a line not in bucket a, one found in its first block, one found in
// the last block of bucket b, and one not in b.
constexpr const char* kFourLookups =
    "apple missing\r\nAPPLE NUMBER 2 WITH SOME MORE TEXT\r\nbanana\r\nberry\r\n";

// With the buckets read rather than mapped (LOFRA_MAP_FROM=none).
TEST(BucketReads, EachEndsAtTheSizeItsFillLeft) {
  ScratchDir dir;
  ScratchDir scratch;
  const Buckets buckets = twoBuckets();
  dir.put("f1", buckets.file1);
  dir.put("f2", kFourLookups);
  const std::string log = (scratch.path() / "trace").string();
  std::string why;
  auto argv = tracedLofra(
      {"-o", log, "-s", "0", "-e", "trace=openat,read,close", "-E", "LOFRA_MAP_FROM=none"}, why);
  if (!argv) GTEST_SKIP() << why;
  PtySession session(dir, PtyOptions{.stdoutFile = {}, .argv = *argv});
  Finish finish = runToEnd(session, "f1", "f2");
  ASSERT_TRUE(finish.status) << finish.screen;
  EXPECT_EQ(*finish.status, ExitStatus::exited(0)) << finish.screen;
  EXPECT_EQ(dir.read("Lofra.lst"), "apple missing\r\nberry\r\n");
  const std::vector<std::vector<int>> expected = {
      {kBlock, buckets.aSize - kBlock},  // not found: the whole bucket, the last read short
      {kBlock},                          // found in the first block
      {buckets.bSize},                   // found in the last block: it ends there
      {buckets.bSize},                   // not found
  };
  EXPECT_EQ(bucketReads(log), expected);
}

// Asked to map the buckets from a size on, the first lookup of the bucket at or above it maps it
// and reads nothing of it: the mapping's search ends at the size the fill left, or behind the
// line found; the next lookup opens, checks and closes the bucket as every one does, but scans
// the mapping kept, with no call for its bytes. The smaller bucket is read as before, and the
// result is the same.
TEST(BucketReads, ABucketAtTheSizeAskedForIsMappedNotRead) {
  ScratchDir dir;
  ScratchDir scratch;
  const Buckets buckets = twoBuckets();
  dir.put("f1", buckets.file1);
  dir.put("f2", kFourLookups);
  const std::string log = (scratch.path() / "trace").string();
  std::string why;
  auto argv = tracedLofra({"-o", log, "-s", "0", "-e", "trace=openat,read,/^mmap2?$,close", "-E",
                           "LOFRA_MAP_FROM=" + std::to_string(buckets.aSize)},
                          why);
  if (!argv) GTEST_SKIP() << why;
  PtySession session(dir, PtyOptions{.stdoutFile = {}, .argv = *argv});
  Finish finish = runToEnd(session, "f1", "f2");
  ASSERT_TRUE(finish.status) << finish.screen;
  EXPECT_EQ(*finish.status, ExitStatus::exited(0)) << finish.screen;
  EXPECT_EQ(dir.read("Lofra.lst"), "apple missing\r\nberry\r\n");
  const std::vector<std::vector<int>> expected = {{-1}, {}, {buckets.bSize}, {buckets.bSize}};
  EXPECT_EQ(bucketReads(log), expected);
}

// By default every bucket is mapped at its first lookup, once in the pass, and every mapping is
// gone before the buckets are removed. A lookup makes no call for the bucket's bytes but the one
// mapping.
TEST(BucketReads, EachBucketIsMappedOnceAPass) {
  if constexpr (sizeof(void*) == 4) {
    GTEST_SKIP() << "a 32-bit lofra reads its buckets: its address space is too short to keep "
                    "their mappings";
  }
  ScratchDir dir;
  ScratchDir scratch;
  const Buckets buckets = twoBuckets();
  dir.put("f1", buckets.file1);
  dir.put("f2", std::string(kFourLookups) + "apple number 7 with some more text\r\n");
  const std::string log = (scratch.path() / "trace").string();
  std::string why;
  auto argv =
      tracedLofra({"-o", log, "-s", "0", "-e",
                   "trace=openat,read,/^mmap2?$,munmap,lseek,/^_llseek$,close,unlink,rt_sigaction"},
                  why);
  if (!argv) GTEST_SKIP() << why;
  PtySession session(dir, PtyOptions{.stdoutFile = {}, .argv = *argv});
  Finish finish = runToEnd(session, "f1", "f2");
  ASSERT_TRUE(finish.status) << finish.screen;
  EXPECT_EQ(*finish.status, ExitStatus::exited(0)) << finish.screen;
  EXPECT_EQ(dir.read("Lofra.lst"), "apple missing\r\nberry\r\n");
  const std::vector<std::vector<int>> expected = {{-1}, {}, {-1}, {}, {}};
  EXPECT_EQ(bucketReads(log), expected);
  // The two mappings of the buckets (of their sizes) are undone before the first removal; no
  // lookup moves a descriptor's offset (a line found is closed behind without a read); and the
  // guard of the mapped scans is set up once for the pass (and put back once), not a lookup.
  std::ifstream in(log);
  int unmapped = 0, seeks = 0, guardSetUps = 0;
  bool lookups = false;  // the first lookup's open has been seen
  static const std::regex unmap(R"(munmap\(0x[0-9a-f]+, (\d+)\))");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (line.find("unlink") != std::string::npos) break;
    lookups = lookups || (line.find(".$$$\", O_RDONLY") != std::string::npos);
    if (lookups && line.find("lseek(") != std::string::npos) ++seeks;
    if (lookups && line.find("rt_sigaction(SIGBUS") != std::string::npos) ++guardSetUps;
    if (std::regex_search(line, m, unmap) &&
        (std::stoi(m[1]) == buckets.aSize || std::stoi(m[1]) == buckets.bSize)) {
      ++unmapped;
    }
  }
  EXPECT_EQ(seeks, 0);
  // An emulator maps and unmaps the program's memory and takes its signals by calls of its own,
  // which are what the trace shows.
  if (testing::emulator() != nullptr) return;
  EXPECT_EQ(unmapped, 2);
  EXPECT_EQ(guardSetUps, 2);
}

// The read at the end of the bucket is still made, and its failure is reported (with the
// buckets read rather than mapped).
TEST(BucketReads, FailedReadAtTheEndIsReported) {
  ScratchDir dir;
  dir.put("f1", twoBuckets().file1);
  dir.put("f2", "apple missing\r\n");
  std::string why;
  // The fill reads a bucket only with pread: the second read of a.$$$ is the lookup's last.
  auto argv =
      tracedLofra({"-o", "/dev/null", "-e", "trace=read", "-e", "inject=read:error=EIO:when=2",
                   "-P", (dir.path() / "a.$$$").string(), "-E", "LOFRA_MAP_FROM=none"},
                  why);
  if (!argv) GTEST_SKIP() << why;
  PtySession session(dir, PtyOptions{.stdoutFile = {}, .argv = *argv});
  Finish finish = runToEnd(session, "f1", "f2");
  ASSERT_TRUE(finish.status) << finish.screen;
  EXPECT_EQ(*finish.status, ExitStatus::exited(57)) << finish.screen;
  expectReports(finish, {"Device I/O error"});
  expectTerminalBack(session);
}

// A sandbox that refuses statx (a kernel without it is glibc's to answer): the identities of
// the files come from fstat, and the run is the same.
TEST(BucketReads, IdentityWhereStatxIsRefused) {
  ScratchDir dir;
  dir.put("f1", twoBuckets().file1);
  dir.put("f2", "apple missing\r\nbanana\r\n");
  if constexpr (sizeof(void*) == 4) {
    GTEST_SKIP() << "a 32-bit C library makes its fstat with statx too (for 64-bit times), so "
                    "where statx is refused no fallback is left to test";
  }
  std::string why;
  auto argv =
      tracedLofra({"-o", "/dev/null", "-e", "trace=statx", "-e", "inject=statx:error=EPERM"}, why);
  if (!argv) GTEST_SKIP() << why;
  PtySession session(dir, PtyOptions{.stdoutFile = {}, .argv = *argv});
  Finish finish = runToEnd(session, "f1", "f2");
  ASSERT_TRUE(finish.status) << finish.screen;
  EXPECT_EQ(*finish.status, ExitStatus::exited(0)) << finish.screen;
  EXPECT_EQ(dir.read("Lofra.lst"), "apple missing\r\n");
  EXPECT_EQ(bucketFilesAmong(dir.names()), std::vector<std::string>{});
}

}  // namespace
}  // namespace lofra::e2e
