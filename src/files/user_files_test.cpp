// The rules of the files the user names, alone: each opening made as the table makes it (a name
// prepared in the current directory), with nothing of the table in between.
#include "files/user_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/posix_files.h"
#include "testing/faulty_disk.h"
#include "testing/raised.h"
#include "testing/scratch_dir.h"

namespace lofra {
namespace {

namespace fs = std::filesystem;
using testing::FaultyDisk;
using testing::raisedBy;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

// The rules over a disk in a fresh current directory, where open.txt is a file open in the table.
class UserFileRules : public ::testing::Test {
 protected:
  UserFileRules() {
    writeFile("open.txt", "open\r\n");
    posix::inspect("open.txt", openFile, /*followLink=*/true);
  }

  // One opening of a name, its value kept for the rules to work on.
  struct Opening {
    Opening(std::string_view given, FileRole role) {
      prepareName(given, posix::currentDirectory(), name);
      value.emplace(UserOpening{role, name, found, handle});
    }
    PreparedName name;
    FoundPath found;
    FileHandle handle;
    std::optional<UserOpening> value;
  };

  // The error number, errno and words that the opening raises (0, 0 and "" where it raises none).
  struct Raised {
    int number = 0;
    int systemError = 0;
    std::string words;
  };
  template <typename Call>
  static Raised raisedFrom(Call call) {
    const std::optional<RunEnd> end = raisedBy(call);
    if (!end) return {};
    return {end->failure.number, end->failure.systemError, end->failure.refusal};
  }

  ScratchDir dir{ScratchDir::inside};
  FaultyDisk disk;
  FileIdentity openFile;
  SameFileGuard guard{[this](const FileIdentity& target) { return target.sameFile(openFile); }};
};

// A read takes a regular file as the guard's compared file, a pipe or a device as one whose
// reads may wait, and refuses what it cannot read by the errno and the step.
TEST_F(UserFileRules, AReadOpensWhatTheNameFinds) {
  writeFile("list.txt", "a\r\n");
  fs::create_directory("folder");
  struct Case {
    const char* given;
    int raised;
    int systemError;
    posix::FileKind kind;
  };
  const Case cases[] = {
      {"list.txt", 0, 0, posix::FileKind::regular},
      {"LIST.TXT", 0, 0, posix::FileKind::regular},  // found without regard to case
      {"/dev/null", 0, 0, posix::FileKind::mayWait},
      {"absent.txt", kNotFound, ENOENT, {}},
      {"nowhere/list.txt", kNoPath, ENOENT, {}},
      {"folder", kAccessError, EISDIR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Opening opening(c.given, FileRole::fileOne);
    const Raised raised =
        raisedFrom([&] { openUsersForReading(disk, guard, *opening.value, CallSite::current()); });
    EXPECT_EQ(raised.number, c.raised);
    EXPECT_EQ(raised.systemError, c.systemError);
    if (c.raised != 0) continue;
    EXPECT_EQ(opening.value->kind, c.kind);
    EXPECT_EQ(opening.value->identified, c.kind == posix::FileKind::regular);
  }
  Opening list("list.txt", FileRole::fileOne);
  openUsersForReading(disk, guard, *list.value, CallSite::current());
  EXPECT_EQ(list.found.path, "list.txt");
  EXPECT_NE(guard.comparedWords(list.value->identity), nullptr);
}

// An append makes an absent file where its directory is there, and refuses a file it cannot
// scan for its end or that the table has open under another name; nothing is written here.
TEST_F(UserFileRules, AnAppendOpensOrMakesTheFileItMayScan) {
  fs::create_hard_link("open.txt", "also-open.txt");
  struct Case {
    const char* given;
    int raised;
    const char* words;
  };
  const Case cases[] = {
      {"new.txt", 0, ""},
      {"nowhere/new.txt", kNoPath, ""},
      {"also-open.txt", kAlreadyOpen, SameFileGuard::kOpenAlready},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Opening opening(c.given, FileRole::output);
    const Raised raised =
        raisedFrom([&] { openUsersForAppend(disk, guard, *opening.value, CallSite::current()); });
    EXPECT_EQ(raised.number, c.raised);
    EXPECT_EQ(raised.words, c.words);
  }
  EXPECT_EQ(readFile("new.txt"), "");
  EXPECT_EQ(readFile("open.txt"), "open\r\n");
  // A file that may be written but not read (the first open is refused, a write-only one is not).
  writeFile("only-write.txt", "w\r\n");
  const int opensBefore = disk.count(testing::DiskCall::openFile);
  disk.fail({.call = testing::DiskCall::openFile, .error = EACCES, .nth = 1});
  Opening opening("only-write.txt", FileRole::output);
  const Raised raised =
      raisedFrom([&] { openUsersForAppend(disk, guard, *opening.value, CallSite::current()); });
  EXPECT_EQ(raised.number, kAccessError);
  EXPECT_EQ(raised.systemError, EACCES);
  EXPECT_EQ(disk.count(testing::DiskCall::openFile) - opensBefore, 2);
  EXPECT_EQ(readFile("only-write.txt"), "w\r\n");
}

}  // namespace
}  // namespace lofra
