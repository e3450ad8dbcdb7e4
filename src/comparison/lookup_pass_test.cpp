/*
 * Runs the comparison's phases on two small files in a scratch directory and checks the exact
 * bytes of the output file, the rows left on the screen and the error numbers raised. One fixture
 * owns the directory and the screen, and its run makes the bucket files, fills them from file #1,
 * looks file #2 up and closes the files. The bucket files are not removed afterwards, so a test
 * can read them as well. Most tests work through a table, with a new fixture for each row.
 */
#include "comparison/lookup_pass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "comparison/bucket_files.h"
#include "testing/raised.h"
#include "testing/scratch_dir.h"
#include "testing/screen_text.h"

namespace lofra {
namespace {

using testing::QuietSink;
using testing::raised;
using testing::rowText;
using testing::ScratchDir;

// Two files in a scratch directory and the screen the comparison draws on.
struct Comparison {
  // Writes the inputs under f1 and f2, the names that run takes by default.
  Comparison(std::string_view file1, std::string_view file2) {
    dir.put("f1", file1);
    dir.put("f2", file2);
  }
  // Runs the comparison phases; returns the error number raised, or 0.
  int run(std::string_view name1 = "f1", std::string_view name2 = "f2",
          const std::function<void()>& afterSetUp = {}) {
    // The file table and the account are new for each run, while the directory and the screen
    // belong to the fixture, so both can still be read once run has returned.
    FileTable files(systemDisk(), dir.path().string());
    RunAccount account;
    const int number = raised([&] {
      createBucketFiles(files, account);
      // The hook runs between set-up and fill, the one moment when a test can disturb bucket files
      // that hold only their sentinel. An empty function is passed over.
      if (afterSetUp) afterSetUp();
      fillBucketFiles(files, name1, account);
      lookupPass(screen, files, name2, account);
      finishLookup(files, account);
    });
    // An error skips finishLookup, so the files are closed here instead; the output lines still
    // waiting have to reach the disk before a test reads them.
    if (number != 0) files.closeAll();
    return number;
  }
  // Members are built in this order and before the constructor's body: the directory must exist
  // for the two puts, and the sink before the screen that is given it.
  ScratchDir dir{ScratchDir::inside};
  QuietSink sink;
  Screen screen{sink};
};

TEST(LookupPassTest, WritesTheLinesOfFileTwoNotFoundInFileOne) {
  // The literals are split after \xc4 and \xe4 because a following b would be read as another hex
  // digit. The line with byte 0 is built with its length, 5, as a plain literal would end at that
  // byte. In the LF-only case, "a\nc\n" is a single line, so the output is those four bytes and
  // one CR LF.
  struct Case {
    const char* name;
    std::string file1;
    std::string file2;
    std::string output;
  } const cases[] = {
      {"equal but for the case of A-Z is found", "HELLO world\r\n", "Hello World\r\n", ""},
      {"not found is written lowercased", "", "Hello World\r\n", "hello world\r\n"},
      {"three times absent, three times written", "b\r\n", "Xy\r\nXy\r\nXy\r\n",
       "xy\r\nxy\r\nxy\r\n"},
      {"trailing blanks and high-byte case are not folded",
       "abc\r\n\xc4"
       "b\r\n",
       "abc \r\n\xe4"
       "b\r\n",
       "abc \r\n\xe4"
       "b\r\n"},
      {"the sentinel text absent from file #1 is written", "", "eeeeeeeee\r\nEeEeEeEeE\r\n",
       "eeeeeeeee\r\neeeeeeeee\r\n"},
      {"the sentinel text present in file #1 is found", "EEEEEEEEE\r\n",
       "eeeeeeeee\r\nEeEeEeEeE\r\n", ""},
      {"an empty line is found only when file #1 has one", "a\r\n", "\r\nb\r\n", "\r\nb\r\n"},
      {"an empty line of file #1 matches", "\r\n", "\r\n", ""},
      {"an empty file #2 gives an empty output", "a\r\n", "", ""},
      {"LF-only files are one line each", "a\nb", "A\nB", ""},
      {"an LF-only line not found is written with CR LF", "a\nb\n", "a\nc\n", "a\nc\n\r\n"},
      {"an LF-only file is found in itself", "a\nb\n", "A\nB\n", ""},
      {"a last line ending in 10 is found", "x\r\nb\nc\n", "B\nC\n\x1a", ""},
      {"a line holding 10 13 10 keeps it", "a\n\r\nb\r\n", "a\n\r\nb\r\nA\n\r\n", "a\n\r\n\r\n"},
      {"CR alone ends lines", "a\rb\r", "b\rc\r", "c\r\n"},
      {"byte 26 ends file #2", "", "x\r\n\x1ay\r\n", "x\r\n"},
      {"byte 0 is dropped before the compare", "ab\r\n", std::string("a\0b\r\n", 5), ""},
      {"lines of the none bucket", "123\r\n", "123\r\n#x\r\n", "#x\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Comparison comparison(c.file1, c.file2);
    // ASSERT leaves the whole test at the first case that raises an error, while a wrong output
    // below still lets the later cases run.
    ASSERT_EQ(comparison.run(), 0);
    EXPECT_EQ(comparison.dir.read("Lofra.lst"), c.output);
  }
}

// A bucket file that went after the set-up, before any line went into it, is made anew by the
// fill's append, as an append makes an absent file, and begins with the sentinel again: nothing
// of the index is lost, and the result is whole.
TEST(LookupPassTest, ABucketFileThatWentAfterTheSetUpIsMadeAnewByTheFill) {
  // Of the three lines only banana is in file #1. The line bean is missing from b.$$$, and
  // eeeeeeeee meets nothing but the sentinel of e.$$$, which does not count, so both are written.
  Comparison comparison("Banana\r\n", "banana\r\nbean\r\neeeeeeeee\r\n");
  ScratchDir& dir = comparison.dir;
  EXPECT_EQ(comparison.run("f1", "f2", [&] { std::filesystem::remove(dir.path() / "b.$$$"); }), 0);
  EXPECT_EQ(dir.read("b.$$$"), "eeeeeeeee\r\nbanana\r\n");
  EXPECT_EQ(dir.read("Lofra.lst"), "bean\r\neeeeeeeee\r\n");
}

TEST(LookupPassTest, TheSameFileAsBothGivesAnEmptyOutputAndAnOldOutputIsReplaced) {
  // The empty f2 is not used: the run below names f1 twice, the second time in capitals. That
  // works because the fill closes file #1 before the lookup opens it again.
  Comparison comparison("One\r\ntwo\r\n\r\n3\r\n", "");
  ScratchDir& dir = comparison.dir;
  dir.put("LOFRA.LST", "from an earlier run\r\n");
  ASSERT_EQ(comparison.run("f1", "F1"), 0);
  EXPECT_EQ(dir.read("LOFRA.LST"), "");
  EXPECT_FALSE(dir.exists("Lofra.lst"));  // the old file was found in its case and reused
}

TEST(LookupPassTest, ShowsTheSearchAndTheVerdictOnTheirRows) {
  // "Searching for: " takes 15 columns, so 66 more bytes make 81, one too many for the row, and
  // the line moves whole to row 11. " is matched!" takes 12: after 66 bytes it ends at column 78,
  // but after 69 it would need 81 and goes to the next row.
  const std::string long66(66, 'k');
  const std::string long69(69, 'm');
  // The rows are those left by the last line of file #2. In the last case "abcdefgh is not
  // matched!" fills 24 columns of row 13 and "ab is not matched!" only 18; row 13 is not wiped
  // between them, so the last six, "tched!", stay.
  struct Case {
    const char* name;
    std::string file1;
    std::string file2;
    std::string row10, row11, row12, row13;
  } const cases[] = {
      {"found in a letter bucket", "abc\r\n", "ABC\r\n", "Searching for: ABC", "",
       "abc is matched!", ""},
      {"not found in a letter bucket", "", "Abc\r\n", "Searching for: Abc", "", "",
       "abc is not matched!"},
      {"found in none.$$$", "1x\r\n", "1X\r\n", "Searching for: 1X", "", "1x is matched!", ""},
      {"not found in none.$$$", "", "123\r\n", "Searching for: 123", "", "123 not matched!", ""},
      {"a line of 66 bytes starts on row 11", long66 + "\r\n", long66 + "\r\n",
       "Searching for:", long66, long66 + " is matched!", ""},
      {"a verdict that no longer fits goes to the next row", long69 + "\r\n", long69 + "\r\n",
       "Searching for:", long69, long69, " is matched!"},
      {"a shorter verdict on row 13 leaves the tail of the longer", "", "abcdefgh\r\nab\r\n",
       "Searching for: ab", "", "", "ab is not matched!tched!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Comparison comparison(c.file1, c.file2);
    ASSERT_EQ(comparison.run(), 0);
    const Screen& screen = comparison.screen;
    EXPECT_EQ(rowText(screen, 3), "LOOKING!");
    EXPECT_EQ(rowText(screen, 10), c.row10);
    EXPECT_EQ(rowText(screen, 11), c.row11);
    EXPECT_EQ(rowText(screen, 12), c.row12);
    EXPECT_EQ(rowText(screen, 13), c.row13);
  }
}

TEST(LookupPassTest, AFormFeedInALineBlanksTheScreenAndThePassGoesOn) {
  Comparison comparison("", "x\fy\r\n");
  ASSERT_EQ(comparison.run(), 0);
  const Screen& screen = comparison.screen;
  const ScratchDir& dir = comparison.dir;
  EXPECT_EQ(rowText(screen, 3), "");
  // The verdict starts on row 13 with x, then the form feed clears the screen and the rest follows
  // from the top left corner. Only the screen acts on that byte; the output file keeps it.
  EXPECT_EQ(rowText(screen, 1), "y is not matched!");
  EXPECT_EQ(dir.read("Lofra.lst"), "x\fy\r\n");
}

TEST(LookupPassTest, FailuresEndThePassAndKeepWhatWasWritten) {
  {
    SCOPED_TRACE("file #2 missing");
    Comparison comparison("a\r\n", "");
    EXPECT_EQ(comparison.run("f1", "missing"), 53);
    // File #2 is opened only after the fill, so file #1 is already indexed when the error comes.
    EXPECT_EQ(comparison.dir.read("a.$$$"), "eeeeeeeee\r\na\r\n");
  }
  {
    SCOPED_TRACE("file #2 a directory: refused before the output file is touched");
    Comparison comparison("", "");
    comparison.dir.put("LOFRA.LST", "from an earlier run\r\n");
    std::filesystem::create_directory(comparison.dir.path() / "adir");
    // lookupPass opens file #2 before it creates the output file, which is why the earlier result
    // survives.
    EXPECT_EQ(comparison.run("f1", "adir"), 75);
    EXPECT_EQ(comparison.dir.read("LOFRA.LST"), "from an earlier run\r\n");
  }
  {
    SCOPED_TRACE("file #2 is the output file, in another case");
    Comparison comparison("", "");
    comparison.dir.put("lofra.LST", "a\r\n");
    // Here file #2 opens well, and the error comes from opening the same file again for output.
    EXPECT_EQ(comparison.run("f1", "LOFRA.lst"), 55);
  }
#ifndef _WIN32  // wine keeps a deleted file's name while the run holds the file open
  {
    SCOPED_TRACE("a bucket file removed between fill and lookup");
    // The phases are called one by one because run has no hook between fill and lookup.
    ScratchDir dir(ScratchDir::inside);
    dir.put("f1", "");
    dir.put("f2", "x\r\nq\r\n");
    FileTable files(systemDisk(), dir.path().string());
    RunAccount account;
    QuietSink sink;
    Screen screen(sink);
    createBucketFiles(files, account);
    fillBucketFiles(files, "f1", account);
    std::remove((dir.path() / "q.$$$").string().c_str());
    // The line x is looked up and written first; then q needs the missing bucket. Opening for
    // input does not make a file anew as the fill's append does.
    EXPECT_EQ(raised([&] { lookupPass(screen, files, "f2", account); }), kNotFound);
    files.closeAll();
    EXPECT_EQ(dir.read("Lofra.lst"), "x\r\n");
  }
#endif
}

}  // namespace
}  // namespace lofra
