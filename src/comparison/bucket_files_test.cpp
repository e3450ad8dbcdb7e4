#include "comparison/bucket_files.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/raised.h"
#include "testing/scratch_dir.h"

namespace lofra {
namespace {

using testing::raised;
using testing::ScratchDir;

const std::string kSentinel = "eeeeeeeee\r\n";

std::string bucketName(char letter) {
  return std::string(1, letter) + ".$$$";
}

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
  dir.put("a.$$$", "old contents\r\n");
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
  ASSERT_EQ(std::remove((dir.path() / "q.$$$").c_str()), 0);
  removeBucketFiles(files, account);
  EXPECT_FALSE(dir.exists("none.$$$"));
  for (char c = 'a'; c <= 'z'; ++c) EXPECT_FALSE(dir.exists(bucketName(c))) << c;
  EXPECT_TRUE(dir.exists("keep.txt"));
  EXPECT_TRUE(dir.exists("aa.$$$"));
  EXPECT_TRUE(dir.exists("unrelated.$$$"));
}

}  // namespace
}  // namespace lofra
