// The open-file table over a disk that refuses chosen calls: every refusal of the file system
// becomes its error number, and a file the refusal ends leaves the table. The real refusals
// (a full or read-only file system, too many open files) are in file_table_test.cpp and
// tests/e2e; these reach each call on its own, without root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <iostream>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/file_table.h"
#include "platform/error_numbers.h"
#include "platform/posix_files.h"
#include "testing/faulty_disk.h"
#include "testing/raised.h"
#include "testing/scratch_dir.h"

namespace lofra {
namespace {

using testing::DiskCall;
using testing::DiskFault;
using testing::FaultyDisk;
using testing::raised;
using testing::ScratchDir;

// Two blocks and a bit of lines, so that a write goes out inside writeLine and at the close.
const std::string kLine(60, 'x');
constexpr int kLines = 20;

class FileFaults : public ::testing::Test {
 protected:
  ScratchDir dir{ScratchDir::inside};
  FaultyDisk disk;
  FileTable files{disk, posix::currentDirectory()};
};

// What a run does with its files, each step through the table.
using Scene = void (*)(FileTable&, const ScratchDir&);

void readFile(FileTable& files, const ScratchDir& dir) {
  dir.put("in.txt", "one\r\ntwo\r\n");
  files.openNamedForInput("in.txt", 1, FileRole::fileOne);
  std::string line;
  while (!files.atEnd(1)) files.readLine(1, line);
  files.close(1);
}

void readByCase(FileTable& files, const ScratchDir& dir) {
  dir.put("Mixed.txt", "one\r\n");
  files.openNamedForInput("MIXED.TXT", 1, FileRole::file);
  files.close(1);
}

// A bucket file is read only as the file that the table made.
void makeBucket(FileTable& files) {
  files.openForOutput("a.$$$", 1, FileRole::bucket);
  files.writeLine(1, "eeeeeeeee");
  files.writeLine(1, "abc");
  files.close(1);
}

void readBucket(FileTable& files, const ScratchDir&) {
  makeBucket(files);
  files.openForInput("a.$$$", 1, FileRole::bucket);
  EXPECT_TRUE(files.findLine(1, "abc", true));
  files.close(1);
}

void writeLines(FileTable& files, int number) {
  for (int i = 0; i < kLines; ++i) files.writeLine(number, kLine);
  files.close(number);
}

void writeNew(FileTable& files, const ScratchDir&) {
  files.openForOutput("out.txt", 2);
  writeLines(files, 2);
}

void appendOld(FileTable& files, const ScratchDir& dir) {
  dir.put("log.txt", "old\r\n\x1a");
  files.openForAppend("log.txt", 3);
  writeLines(files, 3);
}

void replaceOld(FileTable& files, const ScratchDir& dir) {
  dir.put("out.txt", "old\r\n");
  ::chmod((dir.path() / "out.txt").string().c_str(), 0666);  // bits that the umask does not leave
  files.openForOutput("out.txt", 2);
  writeLines(files, 2);
}

// A device takes its blocks with write(2) where its handle stands.
void writeDevice(FileTable& files, const ScratchDir&) {
  files.openForAppend("/dev/null", 2);
  writeLines(files, 2);
}

void appendDevice(FileTable& files, const ScratchDir&) {
  files.openForAppend("/dev/null", 3);
  writeLines(files, 3);
}

void lockHere(FileTable& files, const ScratchDir&) {
  files.holdDirectory();
}

// A bucket file an earlier run left, taken over by a new one.
void replaceLeftover(FileTable& files, const ScratchDir& dir) {
  dir.put("a.$$$", "eeeeeeeee\r\nold\r\n");
  files.setWorkFileMark("eeeeeeeee");
  makeBucket(files);
}

void removeOne(FileTable& files, const ScratchDir&) {
  files.openForOutput("gone.$$$", 1, FileRole::bucket);
  files.close(1);
  files.remove("gone.$$$");
}

struct FaultCase {
  const char* label;
  Scene scene;
  DiskCall call;
  int error;
  int expected;  // the error number raised; 0: the scene goes through
};

// Where the real layer retries (EINTR everywhere, EAGAIN on reads and writes), the seam sits
// above the loop: these cases give the table what a loop that let the errno through would give
// it, which must be a failure, never the end of the data or bytes written. The retries
// themselves are platform/io_test.cpp's.
const std::vector<FaultCase>& faultCases() {
  static const std::vector<FaultCase> cases = {
      {"open EINTR", readFile, DiskCall::openFile, EINTR, kNotFound},
      {"create EINTR", writeNew, DiskCall::openCreating, EINTR, kTooManyFiles},
      {"statx EINTR", writeNew, DiskCall::identify, EINTR, kTooManyFiles},
      {"read EINTR", readFile, DiskCall::readSome, EINTR, kAccessError},
      {"read EAGAIN", readFile, DiskCall::readSome, EAGAIN, kAccessError},
      {"pread EINTR", appendOld, DiskCall::readAt, EINTR, kAccessError},
      {"write EINTR", writeDevice, DiskCall::writeAll, EINTR, kAccessError},
      {"write EAGAIN", writeDevice, DiskCall::writeAll, EAGAIN, kAccessError},
      {"pwrite EINTR", writeNew, DiskCall::writeAllAt, EINTR, kAccessError},
      {"pwrite EAGAIN", appendOld, DiskCall::writeAllAt, EAGAIN, kAccessError},
      {"flock EINTR, the run goes on without", lockHere, DiskCall::lockDirectory, EINTR, 0},

      {"open ENOMEM", readFile, DiskCall::openFile, ENOMEM, kOutOfMemory},
      {"bucket open ENOMEM", readBucket, DiskCall::openFile, ENOMEM, kOutOfMemory},
      {"create ENOMEM", writeNew, DiskCall::openCreating, ENOMEM, kOutOfMemory},
      {"statx ENOMEM", readBucket, DiskCall::identify, ENOMEM, kOutOfMemory},
      {"read ENOMEM", readBucket, DiskCall::readSome, ENOMEM, kOutOfMemory},
      {"pread ENOMEM", appendOld, DiskCall::readAt, ENOMEM, kOutOfMemory},
      {"write ENOMEM", writeDevice, DiskCall::writeAll, ENOMEM, kOutOfMemory},
      {"pwrite ENOMEM", writeNew, DiskCall::writeAllAt, ENOMEM, kOutOfMemory},
      {"looking at the old name ENOMEM", writeNew, DiskCall::inspect, ENOMEM, kOutOfMemory},
      {"lseek ENOMEM", appendDevice, DiskCall::seek, ENOMEM, kOutOfMemory},
      {"close ENOMEM", writeNew, DiskCall::closeFile, ENOMEM, kOutOfMemory},
      {"unlink ENOMEM, silent", removeOne, DiskCall::removeFile, ENOMEM, 0},

      {"open EROFS", appendOld, DiskCall::openFile, EROFS, kDenied},
      {"create EROFS", writeNew, DiskCall::openCreating, EROFS, kDenied},
      {"removing the old name EROFS", replaceLeftover, DiskCall::removeFile, EROFS, kDenied},
      {"the new output file taking its name EROFS", replaceOld, DiskCall::renameFile, EROFS,
       kDenied},
      {"the old file not ours to write", replaceOld, DiskCall::mayWrite, EACCES, kAccessError},
      {"a name planted before the creation", writeNew, DiskCall::openCreating, EEXIST,
       kAccessError},
      {"its permission bits refused, the run goes on", replaceOld, DiskCall::setPermissions, EPERM,
       0},
      {"pwrite EROFS", appendOld, DiskCall::writeAllAt, EROFS, kDenied},

      {"open EMFILE", readFile, DiskCall::openFile, EMFILE, kTooManyFiles},
      {"bucket open EMFILE", readBucket, DiskCall::openFile, EMFILE, kTooManyFiles},
      {"output open ENFILE", appendOld, DiskCall::openFile, ENFILE, kTooManyFiles},
      {"create EMFILE", writeNew, DiskCall::openCreating, EMFILE, kTooManyFiles},
      {"no descriptor before the old name goes", replaceLeftover, DiskCall::spareDescriptor, EMFILE,
       kTooManyFiles},
      {"no descriptor to hold a new bucket by", readBucket, DiskCall::duplicate, EMFILE,
       kTooManyFiles},
      {"listing for the case EMFILE", readByCase, DiskCall::listDirectory, EMFILE, kTooManyFiles},
      {"listing for the case ENOMEM", readByCase, DiskCall::listDirectory, ENOMEM, kOutOfMemory},
      {"directory lock EMFILE, the run goes on without", lockHere, DiskCall::lockDirectory, EMFILE,
       0},

      {"pwrite ENOSPC", writeNew, DiskCall::writeAllAt, ENOSPC, kDiskFull},
      {"write EDQUOT", writeDevice, DiskCall::writeAll, EDQUOT, kDiskFull},
      {"pwrite EFBIG", appendOld, DiskCall::writeAllAt, EFBIG, kDiskFull},
      {"create ENOSPC: no room for the entry", writeNew, DiskCall::openCreating, ENOSPC,
       kTooManyFiles},
      {"close EIO", appendOld, DiskCall::closeFile, EIO, kDeviceIo},
      {"read EIO", readFile, DiskCall::readSome, EIO, kDeviceIo},
  };
  return cases;
}

TEST_F(FileFaults, EachRefusalRaisesItsNumber) {
  for (const FaultCase& c : faultCases()) {
#ifdef _WIN32
    // Windows' file systems find a name in any case themselves, so no listing is read for it,
    // and a file's permission bits are its read-only flag, which a new file's bits match.
    if (c.scene == readByCase || c.call == DiskCall::setPermissions) continue;
#endif
    SCOPED_TRACE(c.label);
    ScratchDir here(ScratchDir::inside);
    FaultyDisk faulty;
    FileTable table(faulty, posix::currentDirectory());
    faulty.fail({.call = c.call, .error = c.error});
    EXPECT_EQ(raised([&] { c.scene(table, here); }), c.expected);
    EXPECT_GT(faulty.count(c.call), 0) << "the scene never made the call";
    // A file the refusal did not end is still open (a read or write refused whole leaves it as
    // it was); once the disk is sound, everything closes and every number takes a file again.
    faulty.heal();
    EXPECT_EQ(raised([&] { table.closeAll(); }), 0);
    for (int number : {1, 2, 3}) {
      EXPECT_EQ(raised([&] { table.openForOutput("again.txt", number); }), 0) << number;
      table.close(number);
    }
  }
}

// The descriptors this process has open.
int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Every call that a scene makes, failed in turn, as it comes (the first call of each kind, then
// the second, and so on): each failure gives an error number of the message table, or none where
// the scene goes on without the call; and once the disk is sound again, every file closes, and
// the table leaves no descriptor behind.
TEST(FileFaultSweep, EveryCallOfEverySceneFailedInTurn) {
  const std::set<int> known = {5,  7,  14, 24, 25, 27, 52, 53, 54, 55, 57,
                               61, 62, 64, 67, 68, 70, 71, 72, 75, 76};
  struct NamedScene {
    const char* name;
    Scene scene;
  };
  const NamedScene scenes[] = {
      {"read a file", readFile},
      {"read by case", readByCase},
      {"read a bucket", readBucket},
      {"write a new file", writeNew},
      {"append", appendOld},
      {"replace an old file", replaceOld},
      {"replace a leftover bucket", replaceLeftover},
      {"remove a bucket", removeOne},
      {"write a device", writeDevice},
      {"lock the directory", lockHere},
  };
  int failed = 0;
  for (const NamedScene& s : scenes) {
    SCOPED_TRACE(s.name);
    std::array<int, FaultyDisk::kCalls> calls{};
    {
      ScratchDir here(ScratchDir::inside);
      FaultyDisk counting;
      FileTable table(counting, posix::currentDirectory());
      ASSERT_EQ(raised([&] { s.scene(table, here); }), 0);
      for (std::size_t call = 0; call < calls.size(); ++call) {
        calls[call] = counting.count(static_cast<DiskCall>(call));
      }
    }
    ASSERT_GT(std::accumulate(calls.begin(), calls.end(), 0), 0) << "the scene made no call";
    for (std::size_t call = 0; call < calls.size(); ++call) {
      if (static_cast<DiskCall>(call) == DiskCall::kindOf) continue;  // it cannot fail
      for (int nth = 1; nth <= calls[call]; ++nth) {
        SCOPED_TRACE(::testing::Message() << "call kind " << call << ", the " << nth << "th");
        const int before = openDescriptors();
        {
          ScratchDir here(ScratchDir::inside);
          FaultyDisk faulty;
          FileTable table(faulty, posix::currentDirectory());
          faulty.fail({.call = static_cast<DiskCall>(call), .error = EIO, .nth = nth});
          const int number = raised([&] { s.scene(table, here); });
          EXPECT_TRUE(number == 0 || known.contains(number)) << number;
          faulty.heal();
          EXPECT_EQ(raised([&] { table.closeAll(); }), 0);
          ++failed;
        }
        EXPECT_EQ(openDescriptors(), before) << "a descriptor left behind";
      }
    }
  }
  std::cout << failed << " calls failed in turn\n";
}

// A write that comes out short ends the file at once: the bytes that went out stay, the rest of
// the block is not tried again, and the number is free.
TEST_F(FileFaults, AShortWriteIsAFullDiskAndEndsTheFile) {
  struct ShortCase {
    const char* label;
    int error;  // what stopped the write; 0: it wrote nothing more (a write of 0 bytes)
    int nth;    // which write falls short: the first goes out in writeLine, the last at close
  };
  const ShortCase cases[] = {
      {"then ENOSPC, in writeLine", ENOSPC, 1},
      {"then no more, in writeLine", 0, 1},
      {"then ENOSPC, at close", ENOSPC, 3},
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir here(ScratchDir::inside);
    FaultyDisk faulty;
    FileTable table(faulty, posix::currentDirectory());
    faulty.fail({.call = DiskCall::writeAllAt, .error = c.error, .nth = c.nth, .putFirst = 100});
    EXPECT_EQ(raised([&] { writeNew(table, here); }), kDiskFull);
    EXPECT_EQ(faulty.count(DiskCall::writeAllAt), c.nth) << "a short write is not tried again";
    const std::string all = [] {
      std::string lines;
      for (int i = 0; i < kLines; ++i) lines += kLine + "\r\n";
      return lines;
    }();
    EXPECT_EQ(here.read("out.txt").value_or("none"), all.substr(0, 512 * (c.nth - 1) + 100));
    EXPECT_EQ(raised([&] { table.writeLine(2, "more"); }), kBadNumber);
    EXPECT_EQ(raised([&] { table.close(2); }), 0);
  }
}

// A fault named by path, or by the nth call, meets only that call: the bucket files of a run go
// on while the output file is refused.
TEST_F(FileFaults, AFaultMeetsOnlyTheCallItNames) {
  // The output file is written under a name of its own until its first block is out.
  disk.fail({.call = DiskCall::writeAllAt, .error = ENOSPC, .path = "out.txt.$$$"});
  makeBucket(files);
  files.openForAppend("a.$$$", 3, FileRole::bucket);
  for (int i = 0; i < kLines; ++i) files.writeLine(3, kLine);
  files.close(3);
  EXPECT_EQ(raised([&] { writeNew(files, dir); }), kDiskFull);

  disk.fail({.call = DiskCall::readSome, .error = EIO, .nth = 2});
  dir.put("in.txt", "one\r\n");
  files.openNamedForInput("in.txt", 1, FileRole::file);
  std::string line;
  files.readLine(1, line);
  files.close(1);
  files.openNamedForInput("in.txt", 1, FileRole::file);
  EXPECT_EQ(raised([&] { files.readLine(1, line); }), kDeviceIo);
}

// ---- a bucket scanned in a mapping of it ----------------------------------------------------

// A bucket of many pages, made by the table as a fill makes it: the sentinel, then numbered
// names. Its bytes.
std::string makeBigBucket(FileTable& files) {
  std::string bytes;
  files.openForOutput("a.$$$", 1, FileRole::bucket);
  for (int i = -1; i < 4000; ++i) {
    const std::string line =
        i < 0 ? "eeeeeeeee" : "Name number " + std::to_string(i) + ", some more";
    files.writeLine(1, line);
    bytes += line + "\r\n";
  }
  files.close(1);
  return bytes;
}

// What a lookup of query in a.$$$ finds, and the lines a reading after it takes.
struct Lookup {
  bool found = false;
  int error = 0;
  std::vector<std::string> rest;
  bool operator==(const Lookup&) const = default;
};

Lookup lookUp(FileTable& files, const std::string& query) {
  Lookup result;
  files.openForInput("a.$$$", 3, FileRole::bucket);
  result.error = raised([&] {
    result.found = files.findLine(3, query, false);
    std::string line;
    while (!files.atEnd(3)) {
      files.readLine(3, line);
      result.rest.push_back(line);
    }
  });
  files.closeAll();
  return result;
}

// A bucket that another thread cuts once the lookup has mapped it is read no further than its
// new end, exactly as a lookup that reads a bucket cut under it: the lines before the cut count,
// the line the cut splits counts as far as it goes, nothing behind it does, and the run goes on.
TEST_F(FileFaults, ABucketCutWhileMappedEndsAsItsReadsWouldEnd) {
  const std::string bucket = makeBigBucket(files);
  const auto at = [&](const std::string& line) { return bucket.find(line); };
  struct CutCase {
    const char* label;
    std::size_t cutAt;
    std::string query;
  };
  const std::vector<CutCase> cases = {
      {"the line found before the cut", at("Name number 3000,"), "name number 12, some more"},
      {"the line sought behind it", at("Name number 3000,"), "name number 3500, some more"},
      {"the cut splits the line sought", at("Name number 2000,") + 13, "name number"},
      {"the cut between a line's 13 and 10", at("Name number 2001,") - 1,
       "name number 2000, some more"},
      {"the line behind a cut between 13 and 10", at("Name number 2001,") - 1,
       "name number 2001, some more"},
      {"the cut at a page's end", 16 * 4096, "name number 3999, some more"},
      {"cut to nothing", 0, "name number 1, some more"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The lookup of a bucket cut before it, read as it always was.
    makeBigBucket(files);
    ASSERT_EQ(::truncate("a.$$$", static_cast<off_t>(c.cutAt)), 0);
    files.mapBucketsFrom(-1);
    const Lookup readCut = lookUp(files, c.query);
    // The same cut made while the lookup has the whole bucket mapped.
    makeBigBucket(files);
    files.mapBucketsFrom(0);
    const int mappedBefore = disk.count(DiskCall::mapForReading);
    disk.afterMapping([&] {
      std::thread racer([&] { ASSERT_EQ(::truncate("a.$$$", static_cast<off_t>(c.cutAt)), 0); });
      racer.join();
    });
    const Lookup mappedCut = lookUp(files, c.query);
    disk.afterMapping(nullptr);
    EXPECT_EQ(disk.count(DiskCall::mapForReading), mappedBefore + 1);
    EXPECT_EQ(mappedCut, readCut);
  }
}

// A lookup of query in a.$$$ that a racer cuts to cutAt bytes between the open and the scan;
// the bucket stays open for the lookups after it (the pass's mappings are kept).
Lookup lookUpCutAfterOpen(FileTable& files, const std::string& query, std::size_t cutAt) {
  Lookup result;
  files.openForInput("a.$$$", 3, FileRole::bucket);
  std::thread racer([&] { ASSERT_EQ(::truncate("a.$$$", static_cast<off_t>(cutAt)), 0); });
  racer.join();
  result.error = raised([&] {
    result.found = files.findLine(3, query, false);
    std::string line;
    while (!files.atEnd(3)) {
      files.readLine(3, line);
      result.rest.push_back(line);
    }
  });
  files.close(3);
  return result;
}

// A mapping kept from an earlier lookup of the pass serves the next one, whose open found the
// same size; a cut after that open stops its scan where the cut is, as it stops the reads, and
// the lookup after it maps the bucket anew at its new size.
TEST_F(FileFaults, AKeptMappingOfABucketCutAfterItsOpenEndsAsItsReadsWould) {
  const std::string bucket = makeBigBucket(files);
  const std::size_t cutAt = bucket.find("Name number 2000,") + 13;
  for (const std::string query : {"name number 12, some more", "name number 3500, some more"}) {
    SCOPED_TRACE(query);
    makeBigBucket(files);
    files.mapBucketsFrom(-1);
    const Lookup readCut = lookUpCutAfterOpen(files, query, cutAt);
    const Lookup readAfter = lookUp(files, query);
    makeBigBucket(files);
    files.mapBucketsFrom(0);
    const int mappedBefore = disk.count(DiskCall::mapForReading);
    files.openForInput("a.$$$", 3, FileRole::bucket);
    EXPECT_TRUE(files.findLine(3, "name number 3999, some more", false));
    files.close(3);
    const Lookup mappedCut = lookUpCutAfterOpen(files, query, cutAt);
    EXPECT_EQ(disk.count(DiskCall::mapForReading), mappedBefore + 1) << "the mapping was kept";
    EXPECT_EQ(mappedCut, readCut);
    EXPECT_EQ(lookUp(files, query), readAfter);
    EXPECT_EQ(disk.count(DiskCall::mapForReading), mappedBefore + 2) << "mapped at its new size";
  }
}

// A mapping the system refuses leaves the lookup to the reads, which find what they always did.
TEST_F(FileFaults, ARefusedMappingLeavesTheLookupToTheReads) {
  makeBigBucket(files);
  for (const char* query : {"name number 2500, some more", "absent"}) {
    SCOPED_TRACE(query);
    files.mapBucketsFrom(-1);
    const Lookup read = lookUp(files, query);
    files.mapBucketsFrom(0);
    EXPECT_EQ(lookUp(files, query), read) << "mapped";
    for (const int error : {ENOMEM, ENODEV}) {
      disk.fail({.call = DiskCall::mapForReading, .error = error});
      const int readsBefore = disk.count(DiskCall::readSome);
      EXPECT_EQ(lookUp(files, query), read) << "mapping refused with " << error;
      EXPECT_GT(disk.count(DiskCall::readSome), readsBefore);
      disk.heal();
    }
  }
}

}  // namespace
}  // namespace lofra
