// Typed names found on a file system that tells case apart, level by level, over the real
// directory listings; a disk that refuses the listing shows what a lookup without one gives.
#include "files/case_lookup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "testing/faulty_disk.h"
#include "testing/scratch_dir.h"

namespace lofra {
namespace {

namespace fs = std::filesystem;
using testing::DiskCall;
using testing::FaultyDisk;
using testing::ScratchDir;

class CaseLookup : public ::testing::Test {
 protected:
  CaseLookup() {
    fs::create_directory("Sub");
    dir.put("Sub/file1.TXT", "");
    dir.put("Sub/File1.txt", "");
    dir.put("Sub/Only", "");
    dir.put("plain", "");
    fs::create_symlink("nowhere", "Gone");
  }
  FoundPath found(const std::string& path) {
    FoundPath result;
    findByCase(disk, path, result);
    return result;
  }
  ScratchDir dir{ScratchDir::inside};
  FaultyDisk disk;
};

TEST_F(CaseLookup, EachLevelTakesTheSpellingOnDisk) {
  const std::string here = dir.path().string();
  struct Case {
    std::string typed;
    std::string found;
    bool directoryMissing;
    int listings;   // directories listed on the way
    int listError;  // the listing's own refusal
  };
  const Case cases[] = {
      {"Sub/file1.TXT", "Sub/file1.TXT", false, 0, 0},  // there as typed: nothing is listed
      {"sub/FILE1.TXT", "Sub/File1.txt", false, 2, 0},  // the first match in byte order
      {"GONE", "Gone", false, 1, 0},                    // a dangling link is an entry
      {"./SUB//only", "./Sub//Only", false, 2, 0},
      {"sub/../SUB/ONLY", "Sub/../Sub/Only", false, 3, 0},
      {here + "/SUB/ONLY", here + "/Sub/Only", false, 2, 0},
      {"SUB/missing", "Sub/missing", false, 2, 0},
      {"none/SUB/ONLY", "none/SUB/ONLY", true, 1, 0},  // the rest of a lost path stays as typed
      // A file where a directory should be: a last level is only not there, an earlier one
      // leaves the path without a directory.
      {"PLAIN/x", "plain/x", false, 2, ENOTDIR},
      {"PLAIN/x/y", "plain/x/y", true, 2, ENOTDIR},
      {"", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const int before = disk.count(DiskCall::listDirectory);
    const FoundPath result = found(c.typed);
    EXPECT_EQ(result.path, c.found);
    EXPECT_EQ(result.directoryMissing, c.directoryMissing);
    EXPECT_EQ(result.listError, c.listError);
    EXPECT_EQ(disk.count(DiskCall::listDirectory) - before, c.listings);
  }
}

// A directory that cannot be listed leaves its level, and what follows, as typed, and says why.
TEST_F(CaseLookup, AListingRefusedKeepsTheNameAsTyped) {
  disk.fail({.call = DiskCall::listDirectory, .error = EACCES, .nth = 2});
  const FoundPath result = found("sub/FILE1.TXT");
  EXPECT_EQ(result.path, "Sub/FILE1.TXT");
  EXPECT_FALSE(result.directoryMissing);
  EXPECT_EQ(result.listError, EACCES);
}

// An open tries the name as typed first; only a name not there is looked up by case. A listing
// refused for want of a descriptor or of memory is the open's answer; any other leaves ENOENT.
TEST_F(CaseLookup, OpenExistingFallsBackOnTheSpellingOnDisk) {
  struct Case {
    const char* typed;
    int listError;  // the fault of every listing, 0: none
    int error;
    const char* tried;
    int opens;
  };
  const Case cases[] = {
      {"Sub/Only", 0, 0, "Sub/Only", 1},           {"SUB/ONLY", 0, 0, "Sub/Only", 2},
      {"SUB/ELSE", 0, ENOENT, "Sub/ELSE", 2},      {"NONE/ONLY", 0, ENOENT, "NONE/ONLY", 1},
      {"SUB/ONLY", EMFILE, EMFILE, "SUB/ONLY", 1}, {"SUB/ONLY", ENFILE, ENFILE, "SUB/ONLY", 1},
      {"SUB/ONLY", ENOMEM, ENOMEM, "SUB/ONLY", 1}, {"SUB/ONLY", EACCES, ENOENT, "SUB/ONLY", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " listings refused with " + std::to_string(c.listError));
    disk.heal();
    if (c.listError != 0) disk.fail({.call = DiskCall::listDirectory, .error = c.listError});
    const int before = disk.count(DiskCall::openFile);
    FileHandle handle;
    FoundPath result;
    EXPECT_EQ(openExisting(disk, c.typed, OpenMode::readOnly, handle, result), c.error);
    EXPECT_EQ(handle.isOpen(), c.error == 0);
    EXPECT_EQ(result.path, c.tried);
    EXPECT_EQ(disk.count(DiskCall::openFile) - before, c.opens);
  }
}

}  // namespace
}  // namespace lofra
