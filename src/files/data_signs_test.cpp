// What the reading of the files the user names shows besides their lines: a file that changed
// while it was read, and the signs in its data that make a comparison look wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "files/file_table.h"
#include "platform/posix_files.h"
#include "testing/scratch_dir.h"

namespace lofra {
namespace {

using testing::ScratchDir;

// Lines enough for several read-ahead blocks, so that a change can come before the last read.
std::string manyLines(int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += "line number " + std::to_string(i) + "\r\n";
  return all;
}

// The file named f1 is read as file #1, with meddle run on it after its first line; the signs
// the table saw.
DataSigns readWith(const ScratchDir& dir, const std::function<void(const std::string&)>& meddle) {
  FileTable files(systemDisk(), posix::currentDirectory());
  files.openNamedForInput("f1", 1, FileRole::fileOne);
  std::string line;
  files.readLine(1, line);
  meddle((dir.path() / "f1").string());
  while (!files.atEnd(1)) files.readLine(1, line);
  files.close(1);
  EXPECT_EQ(files.dataSigns().size(), 1u);
  return files.dataSigns()[0];
}

// Each change of the file between its open and the end of its reading is seen on the descriptor:
// its size, or its times alone. A file left alone has not changed.
TEST(DataSigns, AFileThatChangesWhileItIsReadIsSeen) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> meddle;
    bool changed;
  };
  const Case cases[] = {
      {"left alone", [](const std::string&) {}, false},
      {"cut to half",
       [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 200'000), 0); }, true},
      {"appended to",
       [](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, "more\r\n", 6), 6);
         close(fd);
       },
       true},
      {"written over in place, the same size",
       [](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "LINE", 4, 300'000), 4);
         // A coarse clock may give the same time to both: the times are set apart by hand.
         const timespec later[2] = {{0, UTIME_OMIT}, {1, 0}};
         ASSERT_EQ(futimens(fd, later), 0);
         close(fd);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir{ScratchDir::inside};
    dir.put("f1", manyLines(30'000));
    EXPECT_EQ(readWith(dir, c.meddle).changed, c.changed);
  }
}

}  // namespace
}  // namespace lofra
