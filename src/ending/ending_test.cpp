/*
 * Runs endRun against an in-memory screen, scripted keys and a hand-driven clock, then reads back
 * the rows, the cursor and the exit status. The layout checks depend on the order inside endRun:
 * report or "*Break*", closing of files, then the key wait. No test opens a file, so closing adds
 * no report of its own and the rows hold only what the end reason produced. The last two tests
 * leave the screen out and check what a report is made of: the call point in its address and the
 * text for its number.
 */
#include "ending/ending.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "ending/messages.h"
#include "testing/manual_clock.h"
#include "testing/screen_text.h"
#include "testing/scripted_keys.h"

namespace lofra {
namespace {

using testing::ManualClock;
using testing::QuietSink;
using testing::rowText;
using testing::ScriptedKeys;

TEST(EndingTest, TheReportRowStartsAtColumnOneBelowTheCursorWhereverItStood) {
  char base[8];
  std::snprintf(base, sizeof base, "%04X", kCodeBase);
  struct Case {
    int number;
    std::uint16_t callPoint;
    // Column 81 stands for the pending state after a character has been written in column 80.
    CursorPos from;
    // Where the report is found afterwards, so after any scroll: from row 24 it is written on row
    // 25 and ends up on row 24.
    int reportRow;
    std::string text;
  } const cases[] = {
      {53,
       0x0042,
       {7, 1},
       8,
       "File not found in module LOFRA    at address " + std::string(base) + ":0042"},
      {61,
       0xBEEF,
       {10, 40},
       11,
       "Disk full in module LOFRA    at address " + std::string(base) + ":BEEF"},
      {76,
       0x0001,
       {10, 81},
       11,
       "Path not found in module LOFRA    at address " + std::string(base) + ":0001"},
      // From row 24 the report lands on row 25, and its closing line end scrolls the whole screen.
      {1,
       0x0A0B,
       {24, 5},
       24,
       "Unprintable error in module LOFRA    at address " + std::string(base) + ":0A0B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    QuietSink sink;
    Screen screen(sink);
    screen.clear();
    // The pending column is reached by writing into column 80.
    if (c.from.col == 81) {
      screen.moveCursor(c.from.row, 80);
      screen.write("x");
    } else {
      screen.moveCursor(c.from.row, c.from.col);
    }
    ScriptedKeys keys;
    FileTable files(systemDisk(), std::string("/"));
    // With nullptr there is no key wait, so the cursor stays where the report's closing line end
    // left it.
    EXPECT_EQ(endRun(RunEnd::failed(c.number, c.callPoint), screen, keys, files, nullptr),
              c.number);
    EXPECT_EQ(rowText(screen, c.reportRow), c.text);
    EXPECT_EQ(screen.cursorPosition(), (CursorPos{c.reportRow + 1, 1}));
  }
}

TEST(EndingTest, TheKeyWaitFollowsTheReportAndTakesOneFreshKey) {
  QuietSink sink;
  Screen screen(sink);
  screen.clear();
  screen.moveCursor(7, 1);
  ScriptedKeys keys;
  keys.type("ab");  // typed ahead: discarded, so the wait takes nothing of them
  FileTable files(systemDisk(), std::string("/"));
  ManualClock clock;
  // From row 7 the report goes to row 8 and its line end leaves the cursor on row 9. The wait text
  // opens with another line end, which keeps row 9 blank and puts the prompt on row 10; the line
  // end after the key gives row 11.
  EXPECT_EQ(endRun(RunEnd::failed(53, 7), screen, keys, files, &clock), 53);
  EXPECT_EQ(clock.ms, 150) << "the short pause before the wait, on the run's clock";
  EXPECT_EQ(keys.left(), 0u);
  EXPECT_EQ(rowText(screen, 9), "");
  EXPECT_EQ(rowText(screen, 10), "Hit any key to return to system");
  EXPECT_EQ(screen.cursorPosition(), (CursorPos{11, 1}));
}

TEST(EndingTest, ABreakWritesBehindTheReplyAndTheWaitLineFollowsDirectly) {
  QuietSink sink;
  Screen screen(sink);
  screen.clear();
  screen.write("EXACT name of file #1 to compare? C:\\TE");
  ScriptedKeys keys;
  FileTable files(systemDisk(), std::string("/"));
  ManualClock clock;
  // "*Break*" carries no line end, so the one that opens the wait text only reaches row 2 and no
  // blank row comes between.
  EXPECT_EQ(endRun(RunEnd::of(EndReason::breakKey), screen, keys, files, &clock), kBreakStatus);
  EXPECT_EQ(rowText(screen, 1), "EXACT name of file #1 to compare? C:\\TE*Break*");
  EXPECT_EQ(rowText(screen, 2), "Hit any key to return to system");
}

TEST(EndingTest, ANormalEndWritesNothingAndExitsWithZero) {
  QuietSink sink;
  Screen screen(sink);
  screen.clear();
  screen.write("Done", true);
  ScriptedKeys keys;
  FileTable files(systemDisk(), std::string("/"));
  ManualClock clock;
  // The clock is passed on purpose: the end reason alone must rule out the wait.
  EXPECT_EQ(endRun(RunEnd{}, screen, keys, files, &clock), 0);
  EXPECT_EQ(clock.ms, 0) << "no key wait, so no pause";
  EXPECT_EQ(rowText(screen, 2), "");
  EXPECT_EQ(screen.cursorPosition(), (CursorPos{2, 1}));
}

TEST(EndingTest, EveryCallHasACallPointOfItsOwn) {
  const auto at = [](const char* file, unsigned line) {
    return callPointOf(CallSite::current(file, line));
  };
  // The directory does not count, only the file's own name and the line.
  EXPECT_EQ(at("/src/comparison/run_flow.cpp", 40), at("/elsewhere/run_flow.cpp", 40));
  EXPECT_NE(at("/src/comparison/run_flow.cpp", 40), at("/src/comparison/bucket_files.cpp", 40));
  EXPECT_NE(at("/src/comparison/lookup_pass.cpp", 40), at("/src/comparison/lookup_pass.cpp", 41));
  // The low twelve bits are the line number itself, so it can be read straight from a reported
  // address.
  EXPECT_EQ(at("lookup_pass.cpp", 0x123) & 0xFFF, 0x123);
}

TEST(EndingTest, EveryNumberOfTheTableHasItsText) {
  const std::map<int, std::string_view> texts = {
      {5, "Illegal function call"},    {7, "Out of memory"},           {14, "Out of string space"},
      {24, "Device timeout"},          {25, "Device fault"},           {27, "Out of paper"},
      {52, "Bad file name or number"}, {53, "File not found"},         {54, "Bad file mode"},
      {55, "File already open"},       {57, "Device I/O error"},       {61, "Disk full"},
      {62, "Input past end of file"},  {64, "Bad file name"},          {67, "Too many files"},
      {68, "Device unavailable"},      {70, "Permission denied"},      {71, "Disk not ready"},
      {72, "Disk-media error"},        {75, "Path/File access error"}, {76, "Path not found"},
  };
  // The range runs past both ends of the table, so numbers without an entry are checked for the
  // fallback text too.
  for (int n = -1; n <= 256; ++n) {
    const auto text = texts.find(n);
    EXPECT_EQ(messageFor(n), text == texts.end() ? "Unprintable error" : text->second) << n;
    // Every report, the longest included, fits one row.
    if (text != texts.end()) {
      // The 4 takes off the CR LF before and after the report. The longest text, number 52, has 23
      // characters; with 40 for the module and a four-digit base address that makes 63.
      EXPECT_LE(failureReport(n, 0xFFFF).size() - 4, 80u) << n;
    }
  }
}

}  // namespace
}  // namespace lofra
