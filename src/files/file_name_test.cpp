#include "files/file_name.h"

#include <gtest/gtest.h>

#include <string>

#include "base/escaping.h"

namespace lofra {
namespace {

struct Case {
  std::string name;
  int error;
  const char* fullName;  // checked when error is 0
  const char* path;
};

// The current directory for every case: /home/ann/work.
const Case kCases[] = {
    {"", 52, "", ""},
    // Relative names stay relative for the file system; the full name carries the directory.
    {"a.$$$", 0, R"(C:\HOME\ANN\WORK\A.$$$)", "a.$$$"},
    {"A.$$$", 0, R"(C:\HOME\ANN\WORK\A.$$$)", "A.$$$"},
    {"Lofra.lst", 0, R"(C:\HOME\ANN\WORK\LOFRA.LST)", "Lofra.lst"},
    {"sub\\File.Txt", 0, R"(C:\HOME\ANN\WORK\SUB\FILE.TXT)", "sub/File.Txt"},
    {"sub/x", 0, R"(C:\HOME\ANN\WORK\SUB\X)", "sub/x"},
    // Drives: C and c are the current drive, every other letter is not there.
    {"C:\\TEMP\\FILE1.TXT", 0, R"(C:\TEMP\FILE1.TXT)", "/TEMP/FILE1.TXT"},
    {"c:/tmp/f", 0, R"(C:\TMP\F)", "/tmp/f"},
    {"c:rel.txt", 0, R"(C:\HOME\ANN\WORK\REL.TXT)", "rel.txt"},
    {"C:", 0, R"(C:\HOME\ANN\WORK)", "."},
    {"C:\\", 0, R"(C:\)", "/"},
    {"A:\\x", 68, "", ""},
    {"d:x", 68, "", ""},
    // Dot levels: "." dropped, ".." removes the level before, also one of the directory's.
    {"./x/./y", 0, R"(C:\HOME\ANN\WORK\X\Y)", "x/y"},
    {"x\\..\\y", 0, R"(C:\HOME\ANN\WORK\Y)", "y"},
    {"..\\y", 0, R"(C:\HOME\ANN\Y)", "/home/ann/y"},
    {"..\\..\\..\\y", 0, R"(C:\Y)", "/y"},
    {"..\\..\\..\\..\\y", 64, "", ""},
    {"\\..", 64, "", ""},
    {"/a/../..", 64, "", ""},
    {"a//b", 0, R"(C:\HOME\ANN\WORK\A\B)", "a/b"},
    {"dir\\", 0, R"(C:\HOME\ANN\WORK\DIR\)", "dir/"},
    // Long names are passed on whole; dots anywhere in a level are fine.
    {".hidden.tar.gz", 0, R"(C:\HOME\ANN\WORK\.HIDDEN.TAR.GZ)", ".hidden.tar.gz"},
    // Forbidden bytes, anywhere in the name.
    {"a|b", 64, "", ""},
    {"a\x01"
     "b",
     64, "", ""},
    {"a\tb", 64, "", ""},
    {"say\"hi\"", 64, "", ""},
    {"a+b", 64, "", ""},
    {"a,b", 64, "", ""},
    {"ab:c", 64, "", ""},
    {"x:y", 68, "", ""},
    {"C:x:y", 64, "", ""},
    {"a;b", 64, "", ""},
    {"a<b", 64, "", ""},
    {"a=b", 64, "", ""},
    {"a>b", 64, "", ""},
    {"a[1]", 64, "", ""},
    {"dir\\a]", 64, "", ""},
    // Bytes above 127 and blanks are taken as they are, never folded.
    {" caf\xc3\xa9 ", 0, "C:\\HOME\\ANN\\WORK\\ CAF\xc3\xa9 ", " caf\xc3\xa9 "},
    // Wildcards only in the last level.
    {"*.txt", 64, "", ""},
    {"a?", 64, "", ""},
    {"d*r\\a?\\f", 0, R"(C:\HOME\ANN\WORK\D*R\A?\F)", "d*r/a?/f"},
    {"d*r\\f?", 64, "", ""},
    // Devices, in any case, with anything behind the colon.
    {"CONS:", 68, "", ""},
    {"lpt1:", 68, "", ""},
    {"Kybd:x", 68, "", ""},
    {"PIPE:", 68, "", ""},
    {"COM3:", 64, "", ""},
    {"CONS", 0, R"(C:\HOME\ANN\WORK\CONS)", "CONS"},
};

TEST(PrepareName, TableOfNames) {
  const std::optional<std::string> cwd = "/home/ann/work";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PreparedName out;
    ASSERT_EQ(prepareName(c.name, cwd, out), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(out.fullName, c.fullName);
    EXPECT_EQ(out.path, c.path);
  }
}

// A refused name comes with the words of the rule that refused it, which standard error gives.
TEST(PrepareName, EachRefusalSaysItsRule) {
  struct Refusal {
    const char* name;
    bool knownDirectory;
    int error;
    const char* words;
    const char* windowsWords = nullptr;  // where the Command Prompt's command differs
  };
  const Refusal cases[] = {
      {"", true, 52, "an empty name names no file"},
      {"cons:", true, 68, "it names a device, not a disk file"},
      {"d:x", true, 68, "the one drive there is is C:"},
      {"a.$$$", false, 68, "the current directory cannot be learned"},
      {"a\x01", true, 64, "a file name may not hold a control character"},
      {"d\\a;b", true, 64,
       "a file name may not hold ;, so a copy of the file in a place whose path is without it "
       "works"},
      {"a;b=c;d", true, 64,
       "a file name may not hold ; or =, so a copy of the file under a name without them works: "
       "cp -- 'a;b=c;d' 'a_b_c_d'",
       "a file name may not hold ; or =, so a copy of the file under a name without them works: "
       "copy \"a;b=c;d\" \"a_b_c_d\""},
      {"it's+", true, 64,
       "a file name may not hold +, so a copy of the file under a name without it works: cp -- "
       "'it'\\''s+' 'it'\\''s_'",
       "a file name may not hold +, so a copy of the file under a name without it works: copy "
       "\"it's+\" \"it's_\""},
      {"d*\\x?", true, 64, "a file name may not hold * or ? in its last part"},
      {"..\\..\\..\\..\\x", true, 64, "the name leads above the root directory"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    PreparedName out;
    std::string words;
    const std::optional<std::string> cwd =
        c.knownDirectory ? std::optional<std::string>("/home/ann/work") : std::nullopt;
    EXPECT_EQ(prepareName(c.name, cwd, out, &words), c.error);
    EXPECT_EQ(words, kSystemShell == Shell::windows && c.windowsWords != nullptr ? c.windowsWords
                                                                                 : c.words);
  }
  std::string untouched = "kept";
  PreparedName out;
  ASSERT_EQ(prepareName("fine.txt", std::string("/w"), out, &untouched), 0);
  EXPECT_EQ(untouched, "kept") << "a name that is not refused leaves the words alone";
}

TEST(PrepareName, LongNameIsNotShortened) {
  PreparedName out;
  std::string level(300, 'n');
  ASSERT_EQ(prepareName(level, std::string("/w"), out), 0);
  EXPECT_EQ(out.path, level);
  EXPECT_EQ(out.fullName, "C:\\W\\" + std::string(300, 'N'));
}

TEST(PrepareName, RootDirectory) {
  const std::optional<std::string> root = "/";
  PreparedName out;
  ASSERT_EQ(prepareName("f", root, out), 0);
  EXPECT_EQ(out.fullName, "C:\\F");
  EXPECT_EQ(out.path, "f");
  EXPECT_EQ(prepareName("..\\f", root, out), 64);
}

TEST(PrepareName, WithoutCurrentDirectoryOnlyAbsoluteNamesWork) {
  PreparedName out;
  EXPECT_EQ(prepareName("a.$$$", std::nullopt, out), 68);
  EXPECT_EQ(prepareName("c:a.$$$", std::nullopt, out), 68);
  ASSERT_EQ(prepareName("\\tmp\\a", std::nullopt, out), 0);
  EXPECT_EQ(out.path, "/tmp/a");
}

TEST(PrepareName, StorageIsReusedAcrossCalls) {
  PreparedName out;
  const std::optional<std::string> cwd = "/w";
  ASSERT_EQ(prepareName("a-much-longer-name-than-the-next.txt", cwd, out), 0);
  ASSERT_EQ(prepareName("b", cwd, out), 0);
  EXPECT_EQ(out.path, "b");
  EXPECT_EQ(out.fullName, "C:\\W\\B");
}

}  // namespace
}  // namespace lofra
