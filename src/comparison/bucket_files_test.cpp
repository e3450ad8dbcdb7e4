#include "comparison/bucket_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/raised.h"
#include "testing/scratch_dir.h"

namespace lofra {
namespace {

using testing::raised;
using testing::ScratchDir;

// The sentinel as it stands on disk, with the CR LF that writeLine adds.
const std::string kSentinel = "eeeeeeeee\r\n";

std::string bucketName(char letter) {
  return std::string(1, letter) + ".$$$";
}

// bucketFor does not lowercase, so "Apple" lands in none.$$$ and callers must lowercase first. "{"
// is the byte right after 'z' and guards the upper bound.
TEST(BucketFilesTest, BucketForLooksOnlyAtTheFirstByte) {
  struct Case {
    std::string lowered;
    std::string_view bucket;
  } const cases[] = {
      {"apple", "a.$$$"}, {"zed", "z.$$$"},      {"", "none.$$$"},      {" a", "none.$$$"},
      {"1a", "none.$$$"}, {"\xe4z", "none.$$$"}, {"Apple", "none.$$$"}, {"{", "none.$$$"},
  };
  for (const Case& c : cases) EXPECT_EQ(bucketFor(c.lowered), c.bucket) << c.lowered;
}

TEST(BucketFilesTest, CreatedBucketsHoldOnlyTheSentinelAndAnEmptyFileOneChangesNothing) {
  ScratchDir dir(ScratchDir::inside);
  // A bucket file an earlier run left is taken over.
  dir.put("a.$$$", kSentinel + "old contents\r\n");
  dir.put("f1", "");
  FileTable files(systemDisk(), dir.path().string());
  RunAccount account;
  createBucketFiles(files, account);
  fillBucketFiles(files, "f1", account);
  EXPECT_EQ(dir.read("none.$$$"), kSentinel);
  for (char c = 'a'; c <= 'z'; ++c) EXPECT_EQ(dir.read(bucketName(c)), kSentinel) << c;
}

TEST(BucketFilesTest, LinesGoLowercasedToTheBucketOfTheirFirstByteInFileOrder) {
  ScratchDir dir(ScratchDir::inside);
  dir.put("f1",
          "Apple\r\napple\r\nAPPLE\r\n\r\n x\r\n1A\r\n\tB\r\n\xc4Z\r\nBanana\r\neeeeeeeee\r\n"
          "one\ntwo\n\r\n");
  FileTable files(systemDisk(), dir.path().string());
  RunAccount account;
  createBucketFiles(files, account);
  fillBucketFiles(files, "f1", account);
  EXPECT_EQ(dir.read("a.$$$"), kSentinel + "apple\r\napple\r\napple\r\n");
  EXPECT_EQ(dir.read("none.$$$"), kSentinel + "\r\n x\r\n1a\r\n\tb\r\n\xc4z\r\n");
  EXPECT_EQ(dir.read("b.$$$"), kSentinel + "banana\r\n");
  EXPECT_EQ(dir.read("e.$$$"), kSentinel + "eeeeeeeee\r\n");
  // LF alone ends no line, and a 13 right behind a run of LFs is data: one line to the end.
  EXPECT_EQ(dir.read("o.$$$"), kSentinel + "one\ntwo\n\r\n\r\n");
  EXPECT_EQ(raised([&] { files.atEnd(30); }), kBadNumber) << "file #1 is closed";
}

// Only a file that an earlier run left under a bucket's name is the run's to replace: one that
// begins with the sentinel line. Any other is refused before anything of it is touched, and the
// set-up stops there.
TEST(BucketFilesTest, AFileUnderABucketsNameIsTakenOverOnlyWhereARunLeftIt) {
  struct Case {
    const char* what;
    std::string there;
    bool takenOver;
  } const cases[] = {
      {"left by a run, filled", kSentinel + "apple\r\n", true},
      {"empty: a file that someone may be writing", "", false},
      {"the sentinel without a line end", "eeeeeeeee", true},
      {"the sentinel ended by CR alone", "eeeeeeeee\rx\r", true},
      {"a user's notes", "my notes\n", false},
      {"ten e's", "eeeeeeeeee\r\n", false},
      {"the sentinel in capitals", "EEEEEEEEE\r\n", false},
      {"the sentinel behind a blank", " eeeeeeeee\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir(ScratchDir::inside);
    dir.put("c.$$$", c.there);
    FileTable files(systemDisk(), dir.path().string());
    RunAccount account;
    EXPECT_EQ(raised([&] { createBucketFiles(files, account); }), c.takenOver ? 0 : kAccessError);
    EXPECT_EQ(dir.read("c.$$$"), c.takenOver ? kSentinel : c.there);
    EXPECT_EQ(dir.exists("d.$$$"), c.takenOver) << "the set-up stops at the file it refuses";
  }
}

// A bucket file that goes during the fill is made anew, with the sentinel, at the next line
// for it. Where lines of file #1 had gone into it, the index lost them: the run goes on, and
// notes the bucket.
TEST(BucketFilesTest, ABucketThatGoesDuringTheFillIsMadeAnew) {
  struct Case {
    const char* what;
    int goneAfter;  // the lines of b.$$$ put in before it goes
    std::string after;
    std::vector<std::string_view> lost;
  } const cases[] = {
      {"before its first line", 0, kSentinel + "b0\r\nb1\r\n", {}},
      {"after its first line", 1, kSentinel + "b1\r\n", {"b.$$$"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir(ScratchDir::inside);
    dir.put("f1", "B0\r\nB1\r\n");
    FileTable files(systemDisk(), dir.path().string());
    RunAccount account;
    createBucketFiles(files, account);
    // Told of each line done, it removes the bucket once its lines are in.
    struct Remover final : ProgressListener {
      explicit Remover(int after) : after(after) {}
      int after;
      void progressed(const PhaseState& state) override {
        if (state.phase == Phase::fill && static_cast<int>(state.lines) == after) {
          std::filesystem::remove("b.$$$");
        }
      }
    } remover(c.goneAfter);
    if (c.goneAfter == 0) std::filesystem::remove("b.$$$");
    account.listener = &remover;
    fillBucketFiles(files, "f1", account);
    EXPECT_EQ(dir.read("b.$$$"), c.after);
    EXPECT_EQ(
        std::vector<std::string_view>(files.lostWorkFiles().begin(), files.lostWorkFiles().end()),
        c.lost);
  }
}

TEST(BucketFilesTest, FileOneNamedAsABucketFailsWhenALineGoesToItself) {
  ScratchDir dir(ScratchDir::inside);
  FileTable files(systemDisk(), dir.path().string());
  RunAccount account;
  createBucketFiles(files, account);
  EXPECT_EQ(raised([&] { fillBucketFiles(files, "E.$$$", account); }), 55);
}

TEST(BucketFilesTest, AMissingFileOneFailsAndLeavesTheBuckets) {
  ScratchDir dir(ScratchDir::inside);
  FileTable files(systemDisk(), dir.path().string());
  RunAccount account;
  createBucketFiles(files, account);
  EXPECT_EQ(raised([&] { fillBucketFiles(files, "missing.txt", account); }), 53);
  EXPECT_TRUE(dir.exists("none.$$$"));
  EXPECT_EQ(raised([&] { fillBucketFiles(files, "", account); }), 52);
}

TEST(BucketFilesTest, RemovalDeletesExactlyTheBucketsAndPassesOverMissingOnes) {
  ScratchDir dir(ScratchDir::inside);
  dir.put("keep.txt", "x");
  dir.put("aa.$$$", "x");
  FileTable files(systemDisk(), dir.path().string());
  RunAccount account;
  createBucketFiles(files, account);
  dir.put("unrelated.$$$", "x");
  ASSERT_EQ(std::remove((dir.path() / "q.$$$").string().c_str()), 0);
  removeBucketFiles(files, account);
  EXPECT_FALSE(dir.exists("none.$$$"));
  for (char c = 'a'; c <= 'z'; ++c) EXPECT_FALSE(dir.exists(bucketName(c))) << c;
  EXPECT_TRUE(dir.exists("keep.txt"));
  EXPECT_TRUE(dir.exists("aa.$$$"));
  EXPECT_TRUE(dir.exists("unrelated.$$$"));
}

}  // namespace
}  // namespace lofra
