#include "files/kept_mappings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "testing/faulty_disk.h"
#include "testing/scratch_dir.h"

namespace lofra {
namespace {

using testing::DiskCall;
using testing::FaultyDisk;
using testing::ScratchDir;

// A bucket-like file of size bytes, open for reading, with the identity its open checked.
struct Opened {
  Opened(const ScratchDir& dir, const char* name, std::size_t size, char fill)
      : path((dir.path() / name).string()) {
    dir.put(name, std::string(size, fill));
    disk.openFile(path, OpenMode::readOnly, handle, OpenReach{});
    disk.identify(handle.fd(), identity);
  }
  int fd() const { return handle.fd(); }
  // Bytes written behind the file's end (a mapped file can grow on every system).
  void grow(std::size_t size, char fill) const {
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(size, fill);
  }
  std::string path;
  SystemDisk disk;
  FileHandle handle;
  FileIdentity identity;
};

// A file's mapping is made at its first lookup and given again to every later one of the same
// size, with the file's own bytes; a new size maps the file anew, and so does a drop (a cut
// found while it was read) or the end of the pass.
TEST(KeptMappings, OneMappingAFileUntilItsSizeChanges) {
  ScratchDir dir;
  FaultyDisk disk;
  KeptMappings kept(1 << 20);
  Opened a(dir, "a.$$$", 5000, 'a');
  const Mapping* first = kept.mappingOf(disk, a.fd(), a.identity, 5000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->bytes()[4999], 'a');
  EXPECT_EQ(kept.mappingOf(disk, a.fd(), a.identity, 5000), first);
  EXPECT_EQ(disk.count(DiskCall::mapForReading), 1);
  EXPECT_EQ(kept.bytesKept(), 5000u);

  a.grow(1000, 'b');  // the same file, grown
  const Mapping* grown = kept.mappingOf(disk, a.fd(), a.identity, 6000);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown->size(), 6000u);
  EXPECT_EQ(grown->bytes()[5999], 'b');
  EXPECT_EQ(disk.count(DiskCall::mapForReading), 2);
  EXPECT_EQ(kept.bytesKept(), 6000u);

  kept.drop(a.identity);
  EXPECT_EQ(kept.bytesKept(), 0u);
  ASSERT_NE(kept.mappingOf(disk, a.fd(), a.identity, 6000), nullptr);
  kept.dropAll();
  ASSERT_NE(kept.mappingOf(disk, a.fd(), a.identity, 6000), nullptr);
  EXPECT_EQ(disk.count(DiskCall::mapForReading), 4);
}

// The mappings stay within the budget: a new one drops the ones used longest ago, a file larger
// than the budget (or empty) is not mapped, and a refused mapping maps nothing and keeps nothing.
TEST(KeptMappings, TheBudgetDropsTheLeastRecentlyUsed) {
  ScratchDir dir;
  FaultyDisk disk;
  KeptMappings kept(10000);
  Opened a(dir, "a.$$$", 4000, 'a'), b(dir, "b.$$$", 4000, 'b'), c(dir, "c.$$$", 4000, 'c');
  Opened big(dir, "d.$$$", 10001, 'd');
  ASSERT_NE(kept.mappingOf(disk, a.fd(), a.identity, 4000), nullptr);
  ASSERT_NE(kept.mappingOf(disk, b.fd(), b.identity, 4000), nullptr);
  ASSERT_NE(kept.mappingOf(disk, a.fd(), a.identity, 4000), nullptr);  // a used after b
  ASSERT_NE(kept.mappingOf(disk, c.fd(), c.identity, 4000), nullptr);  // b goes
  EXPECT_EQ(kept.bytesKept(), 8000u);
  EXPECT_EQ(disk.count(DiskCall::mapForReading), 3);
  ASSERT_NE(kept.mappingOf(disk, a.fd(), a.identity, 4000), nullptr);
  EXPECT_EQ(disk.count(DiskCall::mapForReading), 3) << "a was kept";
  ASSERT_NE(kept.mappingOf(disk, b.fd(), b.identity, 4000), nullptr);
  EXPECT_EQ(disk.count(DiskCall::mapForReading), 4) << "b was dropped";

  EXPECT_EQ(kept.mappingOf(disk, big.fd(), big.identity, 10001), nullptr);
  EXPECT_EQ(kept.mappingOf(disk, a.fd(), a.identity, 0), nullptr);
  EXPECT_EQ(disk.count(DiskCall::mapForReading), 4);
  EXPECT_LE(kept.bytesKept(), 10000u);

  kept.dropAll();
  disk.fail({.call = DiskCall::mapForReading, .error = ENOMEM});
  EXPECT_EQ(kept.mappingOf(disk, a.fd(), a.identity, 4000), nullptr);
  EXPECT_EQ(kept.bytesKept(), 0u);
  disk.heal();
  EXPECT_NE(kept.mappingOf(disk, a.fd(), a.identity, 4000), nullptr);

  kept.setBudget(0);
  EXPECT_EQ(kept.mappingOf(disk, a.fd(), a.identity, 4000), nullptr);
}

}  // namespace
}  // namespace lofra
