#include "files/same_file_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace lofra {
namespace {

FileIdentity file(ino_t inode) {
  return {.device = 1, .inode = inode, .links = 1, .regular = true};
}

// File #1 and file #2 are kept by who they were, each under its role (a later open of the same
// role takes its place), files of other roles not at all; the open files are asked each time.
TEST(SameFileGuard, NamesWhatAFileOfTheProgramsOwnMustNotBe) {
  FileIdentity open = file(9);
  SameFileGuard guard([&](const FileIdentity& target) { return target.sameFile(open); });
  guard.noteCompared(FileRole::fileOne, file(1));
  guard.noteCompared(FileRole::fileTwo, file(2));
  guard.noteCompared(FileRole::file, file(3));
  guard.noteCompared(FileRole::fileTwo, file(4));  // file #2 opened again, as another file
  struct Case {
    FileIdentity target;
    const char* words;  // nullptr: none of them
  } const cases[] = {
      {file(1), "it is file #1 under this or another name, which is never written"},
      {file(4), "it is file #2 under this or another name, which is never written"},
      {file(2), nullptr},
      {file(3), nullptr},
      {file(9), SameFileGuard::kOpenAlready},
      {{.device = 2, .inode = 1}, nullptr},
  };
  for (const Case& c : cases) {
    const char* words = guard.refusalFor(c.target);
    EXPECT_EQ(words == nullptr ? std::string("none") : words,
              c.words == nullptr ? std::string("none") : c.words)
        << c.target.inode;
  }
  EXPECT_EQ(guard.comparedWords(file(9)), nullptr) << "an open file is no compared file";
  EXPECT_EQ(guard.openWords(file(1)), nullptr);
}

}  // namespace
}  // namespace lofra
