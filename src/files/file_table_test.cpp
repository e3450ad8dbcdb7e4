#include "files/file_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "platform/posix_files.h"
#include "testing/emulation.h"
#include "testing/line_model.h"
#include "testing/raised.h"
#include "testing/scratch_dir.h"

namespace lofra {
namespace {

namespace fs = std::filesystem;

// A string of exactly these bytes, NULs included.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

using testing::raised;
using testing::ScratchDir;

constexpr std::size_t kBlock = 64 * 1024;  // what one read of an input file asks for

using testing::readFile;
using testing::writeFile;

// The next line of an input file.
std::string nextLine(FileTable& files, int number) {
  std::string line;
  files.readLine(number, line);
  return line;
}

// True when a file is open under the number: to atEnd, only a number without a file is a bad
// file number.
bool isOpen(FileTable& files, int number) {
  return raised([&] { files.atEnd(number); }) != kBadNumber;
}

// The lines left in the file, and the error that stopped the reading, if any.
std::vector<std::string> restOf(FileTable& files, int number) {
  std::vector<std::string> lines;
  int error = raised([&] {
    while (!files.atEnd(number)) lines.push_back(nextLine(files, number));
  });
  if (error != 0) lines.push_back("raised " + std::to_string(error));
  return lines;
}

// The three opens of a file by its name alone: a file the user names for reading, the output
// file, an append to it.
using OpenCall = void (*)(FileTable&, std::string_view, int, const CallSite&);
void openForReading(FileTable& files, std::string_view name, int number, const CallSite& at) {
  files.openNamedForInput(name, number, FileRole::file, at);
}
void openForOutput(FileTable& files, std::string_view name, int number, const CallSite& at) {
  files.openForOutput(name, number, at);
}
void openForAppend(FileTable& files, std::string_view name, int number, const CallSite& at) {
  files.openForAppend(name, number, at);
}
const OpenCall kOpens[] = {&openForReading, &openForOutput, &openForAppend};

class LineFiles : public ::testing::Test {
 protected:
  ScratchDir dir{ScratchDir::inside};
  FileTable files{systemDisk(), posix::currentDirectory()};
};

// ---- reading ----------------------------------------------------------------------------------

struct ReadCase {
  const char* label;
  std::string content;
  std::vector<std::string> lines;
  int error = 0;  // raised by the read after the lines given
};

const std::vector<ReadCase>& readCases() {
  static const std::vector<ReadCase> cases = {
      {"empty file", "", {}},
      {"CR LF ends", "abc\r\ndef\r\n", {"abc", "def"}},
      {"last line without line end", "abc\r\ndef", {"abc", "def"}},
      {"a second 13 ends an empty line", "abc\r\r\n", {"abc", ""}},
      {"13 without 10", "abc\rdef", {"abc", "def"}},
      {"only empty lines", "\r\n\r\n", {"", ""}},
      {"13 as the last byte", "abc\r", {"abc"}},
      {"LF-only ends make one line", "a\nb\nc\n", {"a\nb\nc\n"}},
      {"13 behind a run of 10s is data", bytes("a\n\rb\r\n"), {bytes("a\n\rb")}},
      {"a later 13 ends the line", "a\n\n\r\rb", {"a\n\n\r", "b"}},
      {"13 10 behind 10s at the end of the data", "x\r\na\nb\n\r\n", {"x", "a\nb\n\r\n"}},
      {"13 10 behind 10s inside the data", "a\n\r\nb\r\nc\n\r\n\r\n", {"a\n\r\nb", "c\n\r\n\r\n"}},
      {"a 0 breaks the run", bytes("a\n\0\rb"), {"a\n", "b"}},
      {"0 dropped", bytes("a\0b\r\n"), {"ab"}},
      {"26 ends the data", "abc\r\n\x1axyz\r\n", {"abc"}},
      {"26 ends a line", "abc\x1a\r\n", {"abc"}},
      {"first byte 26",
       "\x1a"
       "abc\r\n",
       {}},
      {"300-byte line", std::string(300, 'x') + "\r\n", {std::string(300, 'x')}},
      {"longest line", std::string(32766, 'y'), {std::string(32766, 'y')}},
      {"longest line, a 0 not counted",
       std::string(32766, 'y') + bytes("\0\r\n"),
       {std::string(32766, 'y')}},
      {"line too long", "ok\r\n" + std::string(32767, 'z') + "\r\n", {"ok"}, 5},
  };
  return cases;
}

TEST_F(LineFiles, ReadsLinesByEveryLineEndRule) {
  for (const ReadCase& c : readCases()) {
    SCOPED_TRACE(c.label);
    writeFile("in.txt", c.content);
    files.openNamedForInput("in.txt", 1, FileRole::file);
    for (const std::string& expected : c.lines) {
      ASSERT_FALSE(files.atEnd(1));
      EXPECT_EQ(nextLine(files, 1), expected);
    }
    if (c.error != 0) {
      EXPECT_EQ(raised([&] { nextLine(files, 1); }), c.error);
    } else {
      EXPECT_TRUE(files.atEnd(1));
      EXPECT_EQ(raised([&] { nextLine(files, 1); }), 62);
      EXPECT_TRUE(files.atEnd(1));
    }
    files.close(1);
  }
}

TEST_F(LineFiles, ReadLineReusesTheCallersString) {
  writeFile("in.txt", std::string(1000, 'a') + "\r\nb\r\n");
  files.openNamedForInput("in.txt", 1, FileRole::file);
  std::string line;
  files.readLine(1, line);
  const char* storage = line.data();
  files.readLine(1, line);
  EXPECT_EQ(line, "b");
  EXPECT_EQ(line.data(), storage);
}

// ---- the bucket scan against the loop it stands for ----------------------------------------

// The scan reads as readLine does, with one exception for the line end that writeLine puts
// behind a line ending in 10 (always the last line of a bucket file): 13 10 behind a 10, when the
// data end right there, ends the line and is not part of it.
bool slowFind(FileTable& files, int number, const std::string& lowered, bool skipFirst,
              bool dataEndInLfCrLf) {
  bool first = true;
  while (!files.atEnd(number)) {
    std::string line = nextLine(files, number);
    if (dataEndInLfCrLf && line.ends_with("\n\r\n") && files.atEnd(number)) {
      line.resize(line.size() - 2);
    }
    lowercaseInPlace(line);
    if (!(skipFirst && first) && line == lowered) return true;
    first = false;
  }
  return false;
}

// Opens the file twice; the scan and the loop must agree on the result, the failure raised,
// and every line left behind. The scan reads the file, then searches it as a bucket file in a
// mapping of it (the search from the first line, which is the one that maps).
void expectScanLikeLoop(FileTable& files, const std::string& name,
                        const std::vector<std::string>& queries) {
  std::string data = readFile(name);
  data.resize(std::min(data.size(), data.find('\x1a')));
  const bool dataEndInLfCrLf = data.ends_with("\n\r\n");
  files.mapBucketsFrom(0);
  // A bucket file is read only as the file the table made: one made under the name, then given
  // the bytes.
  const std::string bytes = readFile(name);
  fs::remove(name);
  files.openForOutput(name, 9, FileRole::bucket);
  files.close(9);
  writeFile(name, bytes);
  for (const bool mapped : {false, true}) {
    for (bool skipFirst : {false, true}) {
      if (mapped && skipFirst) continue;  // a search that skips the first line reads it
      for (const std::string& query : queries) {
        SCOPED_TRACE(::testing::Message()
                     << "query of " << query.size() << " bytes, skip " << skipFirst
                     << (mapped ? ", mapped" : ", read") << ": " << query.substr(0, 20));
        if (mapped) {
          files.openForInput(name, 1, FileRole::bucket);
        } else {
          files.openNamedForInput(name, 1, FileRole::file);
        }
        files.openNamedForInput(name, 2, FileRole::file);
        bool fast = false;
        bool slow = false;
        int fastError = raised([&] { fast = files.findLine(1, query, skipFirst); });
        int slowError =
            raised([&] { slow = slowFind(files, 2, query, skipFirst, dataEndInLfCrLf); });
        EXPECT_EQ(fastError, slowError);
        EXPECT_EQ(fast, slow);
        if (fastError == 0 && slowError == 0) {
          EXPECT_EQ(restOf(files, 1), restOf(files, 2));
        }
        files.closeAll();
      }
    }
  }
}

std::vector<std::string> queriesFor(const std::vector<std::string>& lines) {
  std::vector<std::string> queries = {"", "absent", "abc", "ABC"};
  for (std::string line : lines) {
    lowercaseInPlace(line);
    queries.push_back(line);
    if (line.ends_with("\n\r\n")) queries.push_back(line.substr(0, line.size() - 2));
  }
  return queries;
}

TEST_F(LineFiles, ScanAgreesWithLoopOnEveryReadCase) {
  for (const ReadCase& c : readCases()) {
    SCOPED_TRACE(c.label);
    std::string content = c.content;
    for (char& byte : content) byte = byte == 'a' ? 'A' : byte;  // the scan folds what it reads
    writeFile("in.txt", content);
    expectScanLikeLoop(files, "in.txt", queriesFor(c.lines));
  }
}

// Short lines that fill exactly length bytes.
std::string filler(std::size_t length) {
  std::string text;
  while (length - text.size() > 102) text += std::string(100, 'f') + "\r\n";
  std::size_t rest = length - text.size();
  if (rest >= 2)
    text += std::string(rest - 2, 'g') + "\r\n";
  else
    text += "g";  // joins the next line
  return text;
}

TEST_F(LineFiles, ScanAgreesWithLoopAcrossTheBlockEdge) {
  constexpr std::size_t kEdge = 64 * 1024;
  struct Tail {
    const char* label;
    std::string text;  // placed so that its byte at edgeAt falls near the edge
    std::size_t edgeAt;
  };
  const std::vector<Tail> tails = {
      {"CR LF", "Needle\r\nafter\r\n", 6},
      {"CR then a line", "Needle\rafter\r\n", 6},
      {"CR CR LF", "Needle\r\r\nafter\r\n", 6},
      {"run of 10s", "Ne\n\n\r\redle\r\nafter", 2},
      {"0 in the line", bytes("Nee\0dle\r\nafter\r\n"), 7},
      {"26 behind",
       "Needle\r\n\x1a"
       "after\r\n",
       6},
      {"long line", std::string(3000, 'L') + "\r\nafter\r\n", 3000},
  };
  for (const Tail& tail : tails) {
    for (int shift = -3; shift <= 3; ++shift) {
      SCOPED_TRACE(::testing::Message() << tail.label << ", off the edge by " << shift);
      std::size_t start = kEdge + shift - tail.edgeAt;
      writeFile("in.txt", filler(start) + tail.text + "end\r\n");
      expectScanLikeLoop(files, "in.txt",
                         {"needle", "after", "nee", "ne\n\n\r", "end", std::string(3000, 'l')});
    }
  }
}

// A long line that the block end cuts is compared where it stands, its two parts apart; the
// general reader takes it when the part behind the edge holds a byte it stops at.
TEST_F(LineFiles, ScanAgreesWithLoopOnLongLinesCutByTheBlockEdge) {
  constexpr std::size_t kEdge = 64 * 1024;
  const std::string line = std::string(700, 'L') + "Mm" + std::string(297, 'n');  // 999 bytes
  struct Cut {
    const char* label;
    std::string text;  // starts at a line start, its line cut by the edge
  };
  const std::vector<Cut> cuts = {
      {"CR LF behind", line + "\r\nafter\r\n"},
      {"CR alone behind", line + "\rafter\r\n"},
      {"a 0 behind the edge", line + bytes("n\0n\r\nafter\r\n")},
      {"a 10 behind the edge", line + "n\nn\r\nafter\r\n"},
      {"a 26 behind the edge", line + "n\x1a"},
      {"the data end behind the edge", line},
      {"too long for a line", std::string(testing::kLongestLine + 10, 'L') + "\r\nafter\r\n"},
  };
  for (const Cut& cut : cuts) {
    for (std::size_t head : {std::size_t{1}, std::size_t{2}, std::size_t{701}, std::size_t{998},
                             std::size_t{999}, std::size_t{1000}}) {
      SCOPED_TRACE(::testing::Message() << cut.label << ", " << head << " bytes before the edge");
      writeFile("in.txt", filler(kEdge - head) + cut.text);
      std::string other = line;
      other[0] = 'x';
      std::string late = line;
      late[998] = 'x';
      std::vector<std::string> queries = {line, other, late, line.substr(0, 998), line + "n"};
      files.openNamedForInput("in.txt", 1, FileRole::file);
      if (raised([&] { restOf(files, 1); }) == 0) {
        files.close(1);
        files.openNamedForInput("in.txt", 1, FileRole::file);
        for (const std::string& read : restOf(files, 1)) queries.push_back(read);
      }
      files.closeAll();
      for (std::string& query : queries) lowercaseInPlace(query);
      expectScanLikeLoop(files, "in.txt", queries);
    }
  }
}

TEST_F(LineFiles, ScanAgreesWithLoopOnRandomFiles) {
  std::mt19937 random(20240611);
  const std::string alphabet = bytes("aaaaaAAAbBeeE   \r\r\r\r\r\n\n\0");
  for (int round = 0; round < 12; ++round) {
    std::size_t size = 60000 + random() % 80000;
    std::string content;
    for (std::size_t i = 0; i < size; ++i) content += alphabet[random() % alphabet.size()];
    if (round % 3 == 0) content[size - 1 - random() % 5000] = '\x1a';
    writeFile("in.txt", content);
    files.openNamedForInput("in.txt", 1, FileRole::file);
    std::vector<std::string> lines = restOf(files, 1);
    files.close(1);
    std::vector<std::string> picked;
    for (std::size_t i = 0; i < lines.size(); i += 1 + lines.size() / 12)
      picked.push_back(lines[i]);
    if (!lines.empty()) picked.push_back(lines.back());
    SCOPED_TRACE(::testing::Message() << "round " << round);
    expectScanLikeLoop(files, "in.txt", queriesFor(picked));
  }
}

// ---- writing ----------------------------------------------------------------------------------

TEST_F(LineFiles, WritesEachLineAsItIsWithCRLF) {
  struct Case {
    std::vector<std::string> lines;
    std::string disk;
  };
  const Case cases[] = {
      {{""}, "\r\n"},
      {{"abc", "def"}, "abc\r\ndef\r\n"},
      {{bytes("a\nb\rc\x1a\0")}, bytes("a\nb\rc\x1a\0\r\n")},
      {{std::string(300, 'x')}, std::string(300, 'x') + "\r\n"},
      {{std::string(2000, 'w'), "z"}, std::string(2000, 'w') + "\r\nz\r\n"},
  };
  for (const Case& c : cases) {
    files.openForOutput("out.txt", 2);
    for (const std::string& line : c.lines) files.writeLine(2, line);
    files.close(2);
    EXPECT_EQ(readFile("out.txt"), c.disk);
  }
}

// The open makes a new file under the name: the old one's bytes stay under its other names
// (here a second name kept by the test), and the new one takes its blocks as they fill.
// The new file is made under a name of its own and takes the old one's name at its first block
// or its close: until then the old file keeps its name and its bytes, and its other names keep
// it for good.
TEST_F(LineFiles, OutputIsANewFileThatTakesItsBlocksAsTheyFill) {
  writeFile("out.txt", "old contents\r\n");
  fs::create_hard_link("out.txt", "kept.txt");
  files.openForOutput("out.txt", 2);
  EXPECT_EQ(readFile("out.txt"), "old contents\r\n");
  EXPECT_EQ(readFile("out.txt.$$$"), "");
  EXPECT_FALSE(files.resultOnDisk().named);
  files.close(2);
  EXPECT_EQ(readFile("out.txt"), "");
  EXPECT_EQ(readFile("kept.txt"), "old contents\r\n");
  EXPECT_FALSE(fs::exists("out.txt.$$$"));
  EXPECT_TRUE(files.resultOnDisk().named);
  EXPECT_TRUE(files.resultOnDisk().replaced);

  writeFile("out.txt", "old contents\r\n");
  files.openForOutput("out.txt", 2);
  const std::string first(510, 'p');  // with its line end it fills the 512 bytes exactly
  files.writeLine(2, first);
  EXPECT_EQ(readFile("out.txt"), "old contents\r\n") << "a full buffer waits for the next byte";
  files.writeLine(2, "q");
  EXPECT_EQ(readFile("out.txt"), first + "\r\n");
  EXPECT_FALSE(fs::exists("out.txt.$$$"));
  files.close(2);
  EXPECT_EQ(readFile("out.txt"), first + "\r\nq\r\n");
}

TEST_F(LineFiles, AppendWritesBehindTheData) {
  const std::string marks10(10, '\x1a');
  const std::string far = "abc\r\n\x1a" + std::string(200, 'x');
  struct Case {
    const char* label;
    const char* initial;  // nullptr: the file is not there
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"missing file", nullptr, "", "xyz\r\n"},
      {"empty file", "", "", "xyz\r\n"},
      {"plain lines", "", "abc\r\n", "abc\r\nxyz\r\n"},
      {"no line end", "", "abc", "abcxyz\r\n"},
      {"ten marks", "", "abc\r\ndef\r\n" + marks10,
       "abc\r\ndef\r\nxyz\r\n" + std::string(5, '\x1a')},
      {"mark 128 before the end", "", "\x1a" + std::string(127, 'm'),
       "xyz\r\n" + std::string(123, 'm')},
      {"mark 129 before the end", "", "\x1a" + std::string(128, 'm'),
       "\x1a" + std::string(128, 'm') + "xyz\r\n"},
      {"mark far before the end", "", far, far + "xyz\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove("app.txt");
    if (c.initial != nullptr) writeFile("app.txt", c.before);
    files.openForAppend("app.txt", 1);
    files.writeLine(1, "xyz");
    files.close(1);
    EXPECT_EQ(readFile("app.txt"), c.after);
  }
}

TEST_F(LineFiles, AppendedLinesReadBackOnlyBeforeTheFirstMark) {
  writeFile("app.txt", "abc\r\ndef\r\n" + std::string(10, '\x1a'));
  files.openForAppend("app.txt", 1);
  files.writeLine(1, "xyz");
  files.close(1);
  files.openNamedForInput("app.txt", 1, FileRole::file);
  EXPECT_EQ(restOf(files, 1), (std::vector<std::string>{"abc", "def", "xyz"}));
  files.close(1);

  writeFile("app.txt", "abc\r\n\x1a" + std::string(200, 'x'));
  files.openForAppend("app.txt", 1);
  files.writeLine(1, "new");
  files.close(1);
  files.openNamedForInput("app.txt", 1, FileRole::file);
  EXPECT_EQ(restOf(files, 1), (std::vector<std::string>{"abc"}));
}

TEST_F(LineFiles, PipesAndDevicesTakeLinesLikeFiles) {
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  // The test holds the reading end, so the pipe keeps what is written into it.
  FileHandle reader(::open("pipe", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.isOpen());
  // A pipe cannot be searched for its end; the lines of an append go through all the same.
  files.openForAppend("pipe", 2);
  files.writeLine(2, "through the pipe");
  files.close(2);
  char got[64] = {};
  EXPECT_EQ(std::string(got, std::max<ssize_t>(0, ::read(reader.fd(), got, sizeof got))),
            "through the pipe\r\n");
  files.openForAppend("\\dev\\null", 2);
  files.writeLine(2, "gone");
  EXPECT_EQ(raised([&] { files.close(2); }), 0);
  // The output file is the program's own: a FIFO or a device in its place is refused at once,
  // never waited on, and left as it is.
  for (const char* name : {"pipe", "\\dev\\null"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(raised([&] { files.openForOutput(name, 2); }), kAccessError);
    EXPECT_FALSE(isOpen(files, 2));
  }
  EXPECT_TRUE(fs::is_fifo("pipe"));
  EXPECT_LT(::read(reader.fd(), got, sizeof got), 1);
}

// A file the table wrote is read to the end it has when it is read, whatever became of it after
// the close: the size the writes left it at only saves the read that finds nothing more.
TEST_F(LineFiles, ReadsBackWhatAFileItWroteHoldsNow) {
  auto linesOf = [](std::size_t bytes) {
    std::vector<std::string> lines;
    for (std::size_t size = 0; size < bytes; size += 32) {
      std::string line = "line " + std::to_string(lines.size());
      lines.push_back(line + std::string(30 - line.size(), '.'));
    }
    return lines;
  };
  struct Change {
    const char* label;
    std::function<void(std::vector<std::string>&)> apply;  // on the disk and on the lines
  };
  const Change changes[] = {
      {"unchanged", [](std::vector<std::string>&) {}},
      {"grown since",
       [](std::vector<std::string>& lines) {
         std::ofstream("out.txt", std::ios::binary | std::ios::app) << "grown\r\n";
         lines.push_back("grown");
       }},
      {"cut short",
       [](std::vector<std::string>& lines) {
         fs::resize_file("out.txt", fs::file_size("out.txt") - 32);
         lines.pop_back();
       }},
      {"another file of the same size",
       [](std::vector<std::string>& lines) {
         for (std::string& line : lines) std::replace(line.begin(), line.end(), '.', '-');
         std::string content;
         for (const std::string& line : lines) content += line + "\r\n";
         fs::remove("out.txt");
         writeFile("out.txt", content);
       }},
      {"written again under another spelling",
       [this](std::vector<std::string>& lines) {
         files.openForAppend("OUT.TXT", 3);
         files.writeLine(3, "again");
         files.close(3);
         lines.push_back("again");
       }},
  };
  // Less than a block, a block exactly (its read is full, so the next one finds the end), more.
  for (std::size_t bytes : {std::size_t{3200}, kBlock, kBlock + 3200}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::to_string(bytes) + " bytes, " + change.label);
      fs::remove("out.txt");
      std::vector<std::string> lines = linesOf(bytes);
      files.openForOutput("out.txt", 2);
      for (const std::string& line : lines) files.writeLine(2, line);
      files.close(2);
      change.apply(lines);
      files.openNamedForInput("out.txt", 1, FileRole::file);
      EXPECT_EQ(restOf(files, 1), lines);
      files.close(1);
      files.openNamedForInput("out.txt", 1, FileRole::file);
      EXPECT_TRUE(files.findLine(1, lines.back(), false));
      EXPECT_TRUE(files.atEnd(1));
      files.close(1);
    }
  }
}

// Every name is prepared once and noted; past the names the table can note, each opening
// prepares its name again, with the same result.
TEST_F(LineFiles, ManyNamesEachReachTheirOwnFile) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      files.openForAppend(name, 2);
      files.writeLine(2, "round " + std::to_string(round) + " of " + name);
      files.close(2);
    }
  }
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "f" + std::to_string(i) + ".txt";
    files.openNamedForInput(name, 1, FileRole::file);
    EXPECT_EQ(restOf(files, 1),
              (std::vector<std::string>{"round 0 of " + name, "round 1 of " + name}));
    files.close(1);
  }
}

// ---- opens ------------------------------------------------------------------------------------

TEST_F(LineFiles, RefusesNamesAndNumbersBeforeAskingTheFileSystem) {
  writeFile("ok.txt", "");
  struct Case {
    std::string name;
    int number;
    int error;
  };
  const Case cases[] = {
      {"", 1, 52},        {"*", 1, 64},         {"a?", 1, 64},       {"a|b", 1, 64},
      {"a\x01", 1, 64},   {"a|b", 0, 64},       {"CONS:", 1, 68},    {"d:ok.txt", 1, 68},
      {"new.txt", 0, 52}, {"new.txt", 256, 52}, {"new.txt", -1, 52},
  };
  for (OpenCall open : kOpens) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(raised([&] { open(files, c.name, c.number, CallSite::current()); }), c.error);
    }
  }
  files.openNamedForInput("ok.txt", 5, FileRole::file);
  for (OpenCall open : kOpens) {
    EXPECT_EQ(raised([&] { open(files, "new.txt", 5, CallSite::current()); }), 55);
  }
  EXPECT_FALSE(fs::exists("new.txt"));
}

TEST_F(LineFiles, SecondOpeningOfOneFile) {
  writeFile("a.$$$", "eeeeeeeee\r\n");
  files.openNamedForInput("a.$$$", 1, FileRole::file);
  EXPECT_EQ(raised([&] { files.openForOutput("A.$$$", 2); }), 55);
  EXPECT_EQ(raised([&] { files.openForAppend("a.$$$", 3); }), 55);
  EXPECT_EQ(raised([&] { files.openForAppend("./sub/../A.$$$", 3); }), 55);
  EXPECT_EQ(raised([&] { files.openNamedForInput("A.$$$", 4, FileRole::file); }), 0)
      << "input twice is fine";
  EXPECT_FALSE(isOpen(files, 2));
  EXPECT_FALSE(isOpen(files, 3));
  files.closeAll();

  // The old file keeps the name until the new one's first block: the input open finds it.
  writeFile("Lofra.lst", "old\r\n");
  files.openForOutput("Lofra.lst", 2);
  EXPECT_EQ(raised([&] { files.openNamedForInput("LOFRA.LST", 1, FileRole::file); }), 0);
  EXPECT_EQ(raised([&] { files.openForOutput("lofra.lst", 3); }), 55);
  files.closeAll();
  EXPECT_FALSE(isOpen(files, 1));
  EXPECT_FALSE(isOpen(files, 2));
}

TEST_F(LineFiles, CloseOfANumberNotOpenIsSilent) {
  for (int number : {0, 1, 9, 255, 256, -3}) EXPECT_EQ(raised([&] { files.close(number); }), 0);
  EXPECT_EQ(raised([&] { files.closeAll(); }), 0);
}

TEST_F(LineFiles, OperationsCheckNumberAndMode) {
  writeFile("in.txt", "abc\r\n");
  files.openNamedForInput("in.txt", 1, FileRole::file);
  files.openForOutput("out.txt", 2);
  std::string line;
  struct Case {
    const char* label;
    std::function<void()> call;
    int error;
  };
  const Case cases[] = {
      {"atEnd on output", [&] { files.atEnd(2); }, 54},
      {"scan of output", [&] { files.findLine(2, "abc", false); }, 54},
      {"readLine on output", [&] { files.readLine(2, line); }, 62},
      {"writeLine on input", [&] { files.writeLine(1, "x"); }, 54},
      {"atEnd not open", [&] { files.atEnd(3); }, 52},
      {"readLine not open", [&] { files.readLine(3, line); }, 52},
      {"readLine of 0", [&] { files.readLine(0, line); }, 52},
      {"writeLine not open", [&] { files.writeLine(3, "x"); }, 52},
      {"writeLine of 256", [&] { files.writeLine(256, "x"); }, 52},
  };
  for (const Case& c : cases) EXPECT_EQ(raised(c.call), c.error) << c.label;
  EXPECT_TRUE(isOpen(files, 1));
  EXPECT_TRUE(isOpen(files, 2));
}

TEST_F(LineFiles, NamesFindFilesWithoutRegardToCase) {
  fs::create_directory("Sub");
  writeFile("Sub/file1.txt", "lower\r\n");
  writeFile("Sub/File1.txt", "mixed\r\n");
  writeFile("Sub/only.TXT", "only\r\n");
  struct Case {
    std::string name;
    const char* line;
  };
  std::string drive = "C:" + dir.path().string();
  for (char& c : drive) c = c == '/' ? '\\' : c;
  std::string capitals = drive;
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"sub\\file1.txt", "lower"},  // an exact level wins, a missing one is looked up
      {"SUB\\FILE1.TXT", "mixed"},  // the first match in byte order
      {"Sub/ONLY.txt", "only"},
      {drive + "\\Sub\\only.TXT", "only"},
      {capitals + "\\SUB\\ONLY.TXT", "only"},
      {"c:sub\\..\\Sub\\.\\only.txt", "only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.openNamedForInput(c.name, 1, FileRole::file);
    EXPECT_EQ(nextLine(files, 1), c.line);
    files.close(1);
  }
}

TEST_F(LineFiles, WritingFindsTheFileOrCreatesItAsTyped) {
  writeFile("lofra.lst", "old\r\n");
  files.openForOutput("LOFRA.LST", 2);
  files.writeLine(2, "new");
  files.close(2);
  EXPECT_EQ(readFile("lofra.lst"), "new\r\n");
  files.openForAppend("New.Txt", 1);
  files.close(1);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"New.Txt", "lofra.lst"}));
}

// The program's own work files go by their exact names: a user's file whose name differs in
// letter case is neither opened, emptied nor deleted.
TEST_F(LineFiles, WorkFilesGoByTheirExactNames) {
  writeFile("Q.$$$", "mine\r\n");
  EXPECT_EQ(raised([&] { files.openForInput("q.$$$", 3, FileRole::bucket); }), kNotFound);
  files.openForOutput("q.$$$", 1, FileRole::bucket);
  files.writeLine(1, "eeeeeeeee");
  files.close(1);
  files.openForAppend("q.$$$", 1, FileRole::bucket);
  files.writeLine(1, "quince");
  files.close(1);
  files.openForInput("q.$$$", 3, FileRole::bucket);
  EXPECT_EQ(restOf(files, 3), (std::vector<std::string>{"eeeeeeeee", "quince"}));
  files.close(3);
  files.remove("q.$$$");
  files.remove("missing.$$$");
  files.remove("bad|name");
  files.remove("");
  EXPECT_FALSE(fs::exists("q.$$$"));
  EXPECT_EQ(readFile("Q.$$$"), "mine\r\n");
}

// ---- real failures of the file system ----------------------------------------------------------

TEST_F(LineFiles, FailedOpensLeaveNothingInTheTable) {
  fs::create_directory("dir");
  writeFile("plain", "");
  struct Case {
    const char* name;
    OpenCall open;
    int error;
  };
  const Case cases[] = {
      {"missing.txt", &openForReading, 53},  {"nodir\\x.txt", &openForReading, 76},
      {"nodir\\x.txt", &openForOutput, 76},  {"nodir\\x.txt", &openForAppend, 76},
      {"plain\\x.txt", &openForReading, 76}, {"plain\\x.txt", &openForOutput, 76},
      {"dir", &openForOutput, 75},           {"dir", &openForAppend, 75},
      {"dir\\", &openForOutput, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { c.open(files, c.name, 7, CallSite::current()); }), c.error);
    EXPECT_FALSE(isOpen(files, 7));
  }
  // A directory is refused at its open for input, before anything is read.
  EXPECT_EQ(raised([&] { files.openNamedForInput("dir", 7, FileRole::file); }), 75);
  EXPECT_FALSE(isOpen(files, 7));
}

// Runs the call in a child process without the privileges of root (which permission bits do not
// stop) and gives back the error number it raised.
int raisedUnprivileged(const std::function<void(FileTable&)>& call) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(200);
    FileTable files(systemDisk(), posix::currentDirectory());
    ::_exit(raised([&] { call(files); }));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LineFiles, PermissionRefusals) {
  fs::permissions(dir.path(), fs::perms::all);
  writeFile("readonly.txt", "abc\r\n");
  writeFile("writeonly.txt", "abc\r\n");
  writeFile("secret.txt", "abc\r\n");
  fs::create_directory("locked");
  writeFile("locked/old.txt", "abc\r\n");
  fs::permissions("readonly.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions("writeonly.txt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
  fs::permissions("secret.txt", fs::perms::none);
  const fs::perms readAndSearch = fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
  fs::permissions("locked", readAndSearch);
  fs::permissions("locked/old.txt", fs::perms::all);
  struct Case {
    const char* label;
    std::function<void(FileTable&)> call;
    int error;
  };
  const Case cases[] = {
      {"read-only file for output", [](FileTable& f) { f.openForOutput("readonly.txt", 1); }, 75},
      {"read-only file for append", [](FileTable& f) { f.openForAppend("readonly.txt", 1); }, 75},
      {"write-only file for append", [](FileTable& f) { f.openForAppend("writeonly.txt", 1); }, 75},
      {"write-only file for output", [](FileTable& f) { f.openForOutput("writeonly.txt", 1); }, 0},
      {"unreadable file for input",
       [](FileTable& f) { f.openNamedForInput("secret.txt", 1, FileRole::file); }, 75},
      {"new file in a locked directory", [](FileTable& f) { f.openForOutput("locked\\new", 1); },
       75},
      {"append in a locked directory", [](FileTable& f) { f.openForAppend("locked\\new", 1); }, 75},
      {"old file in a locked directory",
       [](FileTable& f) {
         f.openForAppend("locked\\old.txt", 1);
         f.writeLine(1, "more");
         f.close(1);
       },
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(raisedUnprivileged(c.call), c.error) << c.label;
  EXPECT_EQ(readFile("locked/old.txt"), "abc\r\nmore\r\n");
  EXPECT_FALSE(fs::exists("locked/new"));
  fs::permissions("locked", fs::perms::owner_all);  // so that the directory can go
}

// A tmpfs mounted on a directory of the test while it lives; only root may mount.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, const char* options) : path_(path) {
    fs::create_directory(path);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool makeReadOnly() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST_F(LineFiles, WriteProtectedFileSystem) {
  SmallFileSystem disk((dir.path() / "ro").string(), "size=64k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  writeFile("ro/old.txt", "abc\r\n");
  ASSERT_TRUE(disk.makeReadOnly());
  EXPECT_EQ(raised([&] { files.openForOutput("ro\\old.txt", 1); }), 70);
  EXPECT_EQ(raised([&] { files.openForOutput("ro\\new.txt", 1); }), 70);
  EXPECT_EQ(raised([&] { files.openForAppend("ro\\old.txt", 1); }), 70);
  files.openNamedForInput("ro\\OLD.TXT", 1, FileRole::file);
  EXPECT_EQ(nextLine(files, 1), "abc");
}

TEST_F(LineFiles, FullFileSystem) {
  SmallFileSystem disk((dir.path() / "full").string(), "size=16k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string line(510, 'd');  // one 512-byte block a line
  struct Case {
    const char* label;
    std::string before;  // appended to when not empty
  };
  const Case cases[] = {{"output: the write that does not fit is refused", ""},
                        {"append: the last write is carried out in part", std::string(100, 'b')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove("full/out.txt");
    if (!c.before.empty()) writeFile("full/out.txt", c.before);
    OpenCall output = &openForOutput;
    OpenCall append = &openForAppend;
    OpenCall open = c.before.empty() ? output : append;
    open(files, "full\\out.txt", 2, CallSite::current());
    int error = 0;
    int written = 0;
    while (error == 0 && written < 100) {
      error = raised([&] { files.writeLine(2, line); });
      if (error == 0) ++written;
    }
    EXPECT_EQ(error, 61);
    EXPECT_FALSE(isOpen(files, 2)) << "a short write closes the file";
    EXPECT_EQ(raised([&] { files.closeAll(); }), 0);
    std::string disk = readFile("full/out.txt");
    std::string flushed = c.before;
    for (int i = 0; i + 1 < written; ++i) flushed += line + "\r\n";
    ASSERT_GE(disk.size(), flushed.size());
    EXPECT_EQ(disk.substr(0, flushed.size()), flushed) << "every block flushed before stays";
    EXPECT_LT(disk.size(), flushed.size() + 512);
  }
}

TEST_F(LineFiles, FullFileSystemAtClose) {
  SmallFileSystem disk((dir.path() / "full").string(), "size=4k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  writeFile("full/fill", std::string(4096, 'f'));
  files.openForOutput("full\\out.txt", 2);
  files.writeLine(2, "waits in the buffer");
  EXPECT_EQ(raised([&] { files.close(2); }), 61);
  EXPECT_FALSE(isOpen(files, 2));
}

TEST_F(LineFiles, TooManyOpenFiles) {
  writeFile("in.txt", "");
  // The undefined-behaviour sanitizer checks the first call through each part of the disk with
  // a pipe of its own, which needs two descriptors: those calls are made while there are some
  // (the lookup by case reaches the directory part, the read the file part).
  files.openNamedForInput("IN.TXT", 4, FileRole::file);
  EXPECT_TRUE(files.atEnd(4));
  files.close(4);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<FileHandle> held;
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = ::open("in.txt", O_RDONLY | O_CLOEXEC)) >= 0;) held.emplace_back(fd);
  for (OpenCall open : kOpens) {
    EXPECT_EQ(raised([&] { open(files, "in.txt", 4, CallSite::current()); }), 67);
    EXPECT_EQ(raised([&] { open(files, "new.txt", 4, CallSite::current()); }), 67);
    EXPECT_FALSE(isOpen(files, 4));
  }
  held.clear();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(raised([&] { files.openNamedForInput("in.txt", 4, FileRole::file); }), 0);
}

#if defined(__SANITIZE_ADDRESS__)
#define LOFRA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOFRA_UNDER_ASAN 1
#endif
#endif

// Takes, in ever smaller pieces, all the memory the heap can still give without growing; the
// pieces are chained, so that no compiler can leave the allocations out.
void* volatile takenMemory = nullptr;
void takeAllMemory() {
  for (std::size_t piece = std::size_t{1} << 20; piece >= sizeof(void*); piece /= 2) {
    while (void* taken = std::malloc(piece)) {
      *static_cast<void**>(taken) = takenMemory;
      takenMemory = taken;
    }
  }
}

// With no memory left (a data limit of 0 and the heap used up, in a child process), a line read,
// a name and a bucket scan raise 14 at the call that asked for the memory.
TEST_F(LineFiles, OutOfMemoryIsOutOfStringSpaceAtTheCall) {
#ifdef LOFRA_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's allocator cannot work under a data limit";
#endif
  LOFRA_SKIP_UNDER_EMULATOR(
      "qemu-user keeps a data-size limit (RLIMIT_DATA) from the kernel, so the memory taken "
      "never runs out");
  writeFile("long.txt", std::string(30000, 'x') + bytes("\0y\r\n"));
  const std::string longName(200, 'n');  // made before the memory is gone
  struct Case {
    const char* label;
    std::function<void(FileTable&, const CallSite&)> call;
  };
  const Case cases[] = {
      {"a line read",
       [](FileTable& table, const CallSite& at) {
         std::string line;
         table.readLine(1, line, at);
       }},
      {"a name",
       [&](FileTable& table, const CallSite& at) {
         table.openNamedForInput(longName, 2, FileRole::file, at);
       }},
      {"a bucket scan",
       [](FileTable& table, const CallSite& at) { table.findLine(1, "z", false, at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    files.openNamedForInput("long.txt", 1, FileRole::file);
    const CallSite here = CallSite::current();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit none{0, 0};
      ::setrlimit(RLIMIT_DATA, &none);
      takeAllMemory();
      try {
        c.call(files, here);
      } catch (const RunEnd& end) {
        ::_exit(end.failure.number == kOutOfStringSpace &&
                        end.failure.callPoint == callPointOf(here)
                    ? 0
                    : 1);
      } catch (const std::bad_alloc&) {
        ::_exit(2);
      }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another number or place, 2: bad_alloc escaped";
    files.close(1);
  }
}

}  // namespace
}  // namespace lofra
