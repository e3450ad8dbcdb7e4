#include "files/file_labels.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lofra {
namespace {

// A number is named by its entry in the name cache where it has one, by a copy where not, and
// by the path its opening took where that is another spelling; a failure gets all three, and a
// link where a file of the program's own should be gets that rule's words.
TEST(FileLabels, NameEachNumberForItsFailures) {
  NameEntry entry;
  entry.given = "LOFRA.LST";
  entry.prepared.path = "LOFRA.LST";
  FileLabels labels;
  labels.label(2, FileRole::output, "ignored", &entry, "ignored");
  labels.label(30, FileRole::fileOne, "f1", nullptr, "sub/f1");
  labels.label(31, FileRole::file, "bad|name", nullptr, "");
  labels.notePath(2, "Lofra.lst", "LOFRA.LST");
  labels.notePath(30, "sub/f1", "sub/f1");
  labels.label(0, FileRole::bucket, "none", nullptr, "none");  // no such number: not noted
  struct Case {
    int number;
    FileRole role;
    std::string_view given, path;
  } const cases[] = {
      {2, FileRole::output, "LOFRA.LST", "Lofra.lst"},
      {30, FileRole::fileOne, "f1", "sub/f1"},
      {31, FileRole::file, "bad|name", ""},
      {0, FileRole::file, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(labels.role(c.number), c.role);
    EXPECT_EQ(labels.given(c.number), c.given);
    EXPECT_EQ(labels.path(c.number), c.path);
  }
  Failure failure;
  failure.systemError = ELOOP;
  labels.describe(failure, 2);
  EXPECT_EQ(failure.role, FileRole::output);
  EXPECT_EQ(failure.given, "LOFRA.LST");
  EXPECT_EQ(failure.path, "Lofra.lst");
  EXPECT_EQ(failure.refusal,
            "it is a symbolic link, and the program's own files are never reached through one");
  Failure users;
  users.systemError = ELOOP;
  labels.describe(users, 30);
  EXPECT_EQ(users.refusal, "") << "a user's file: the errno speaks";
}

}  // namespace
}  // namespace lofra
