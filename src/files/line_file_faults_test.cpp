// The open-file table over a disk that refuses chosen calls: every refusal of the file system
// becomes its error number, and a file the refusal ends leaves the table. The real refusals
// (a full or read-only file system, too many open files) are in line_file_test.cpp and
// tests/e2e; these reach each call on its own, without root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "files/line_file.h"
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
  files.openNamedForInput("in.txt", 1, "file #1");
  std::string line;
  while (!files.atEnd(1)) files.readLine(1, line);
  files.close(1);
}

void readByCase(FileTable& files, const ScratchDir& dir) {
  dir.put("Mixed.txt", "one\r\n");
  files.openForInput("MIXED.TXT", 1);
  files.close(1);
}

// A bucket file is read only as the file that the table made.
void makeBucket(FileTable& files) {
  files.openForOutput("a.$$$", 1, OwnFile::work);
  files.writeLine(1, "eeeeeeeee");
  files.writeLine(1, "abc");
  files.close(1);
}

void readBucket(FileTable& files, const ScratchDir&) {
  makeBucket(files);
  files.openForInput("a.$$$", 1, OwnFile::work);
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
  ::chmod((dir.path() / "out.txt").c_str(), 0666);  // bits that the umask does not leave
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

void removeOne(FileTable& files, const ScratchDir& dir) {
  dir.put("gone.$$$", "");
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
      {"removing the old name EROFS", replaceOld, DiskCall::removeFile, EROFS, kDenied},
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
      {"no descriptor before the old name goes", replaceOld, DiskCall::spareDescriptor, EMFILE,
       kTooManyFiles},
      {"listing for the case EMFILE", readByCase, DiskCall::findByCase, EMFILE, kTooManyFiles},
      {"listing for the case ENOMEM", readByCase, DiskCall::findByCase, ENOMEM, kOutOfMemory},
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
  disk.fail({.call = DiskCall::writeAllAt, .error = ENOSPC, .path = "out.txt"});
  makeBucket(files);
  files.openForAppend("a.$$$", 3, OwnFile::work);
  for (int i = 0; i < kLines; ++i) files.writeLine(3, kLine);
  files.close(3);
  EXPECT_EQ(raised([&] { writeNew(files, dir); }), kDiskFull);

  disk.fail({.call = DiskCall::readSome, .error = EIO, .nth = 2});
  dir.put("in.txt", "one\r\n");
  files.openForInput("in.txt", 1);
  std::string line;
  files.readLine(1, line);
  files.close(1);
  files.openForInput("in.txt", 1);
  EXPECT_EQ(raised([&] { files.readLine(1, line); }), kDeviceIo);
}

}  // namespace
}  // namespace lofra
