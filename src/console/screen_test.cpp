/*
 * Drives Screen through its public calls and compares the cells, the cursor and the calls its sink
 * receives with what the rules demand. A table of cases runs each one on a fresh, cleared screen.
 * A randomized test then puts the same text through write and through a byte-by-byte model, and
 * compares the frames that their two sinks recorded. The remaining tests cover the cursor's range,
 * the bell, single glyphs and plain output.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testing/byte_by_byte_screen.h"
#include "testing/raised.h"

namespace lofra {
namespace {

// Ignores the inText flag, so a byte 7 inside a text and a call of bell() count alike.
struct RecordingSink : ScreenSink {
  int bells = 0;
  void bell(const Frame&, bool) override { ++bells; }
};

std::string rowText(const Screen& screen, int row) {
  std::string text;
  for (int col = 1; col <= kScreenCols; ++col)
    text += static_cast<char>(screen.frame().at(row, col));
  return text;
}

// Gives the whole row to expect when only its start was written. A text over 80 bytes would be
// cut, so pass at most one row.
std::string padded(std::string text) {
  text.resize(kScreenCols, ' ');
  return text;
}

// One row of the table: act runs on a cleared screen, then the cursor is compared, then check
// looks at the cells. A cursor column of 81 means the row is full and the line end still pending.
struct WriteCase {
  const char* name;
  std::function<void(Screen&)> act;
  CursorPos cursor;
  std::function<void(const Screen&)> check;
};

TEST(ScreenTest, WritesByTheFitRuleAndTheControlBytes) {
  // The lengths sit on both sides of the fit rule. "Searching for: " takes 15 columns, so 65 more
  // fill the row and 66 do not fit; " is matched!" takes 12, so it fits after 68 bytes and not
  // after 69.
  const std::string line65(65, 'x'), line66(66, 'y'), line68(68, 'a'), line69(69, 'b');
  const WriteCase cases[] = {
      {"clear blanks every row, row 25 included",
       [](Screen& s) {
         s.moveCursor(25, 1);
         s.write("bottom");
         s.clear();
       },
       {1, 1},
       [](const Screen& s) {
         for (int r = 1; r <= kScreenRows; ++r) EXPECT_EQ(rowText(s, r), padded("")) << r;
       }},
      {"80 bytes with a line end go one row down, not two",
       [](Screen& s) { s.write(std::string(80, 'q'), true); },
       {2, 1},
       [](const Screen& s) { EXPECT_EQ(rowText(s, 1), std::string(80, 'q')); }},
      {"80 bytes on row 24 leave the cursor pending without a scroll",
       [](Screen& s) {
         s.write("top");
         s.moveCursor(24, 1);
         // The 80th glyph only moves the cursor to column 81. Had the line end come at once, the
         // window would have scrolled and "top" would be gone from row 1.
         s.write(std::string(80, 'z'));
       },
       {24, 81},
       [](const Screen& s) {
         EXPECT_EQ(rowText(s, 1), padded("top"));
         EXPECT_EQ(rowText(s, 24), std::string(80, 'z'));
       }},
      {"the next glyph after a pending row 24 scrolls, row 25 kept",
       [](Screen& s) {
         s.moveCursor(25, 1);
         s.write("status");
         s.moveCursor(2, 1);
         s.write("second");
         s.moveCursor(24, 1);
         s.write(std::string(80, 'z'));
         // No room is left at column 81, so the fit rule makes the line end first: rows 2 to 24
         // move up by one and the glyph lands in row 24, column 1.
         s.write("!");
       },
       {24, 2},
       [](const Screen& s) {
         EXPECT_EQ(rowText(s, 1), padded("second"));
         EXPECT_EQ(rowText(s, 23), std::string(80, 'z'));
         EXPECT_EQ(rowText(s, 24), padded("!"));
         EXPECT_EQ(rowText(s, 25), padded("status"));
       }},
      {"a 65-byte line fits behind \"Searching for: \"",
       [&](Screen& s) {
         s.moveCursor(10, 1);
         s.write("Searching for: ");
         s.write(line65);
       },
       {10, 81},
       [&](const Screen& s) { EXPECT_EQ(rowText(s, 10), "Searching for: " + line65); }},
      {"a 66-byte line starts on the next row",
       [&](Screen& s) {
         s.moveCursor(10, 20);
         s.write("old");
         s.moveCursor(10, 1);
         s.write("Searching for: ");
         s.write(line66);
       },
       {11, 67},
       [&](const Screen& s) {
         // The early line end leaves the rest of row 10 as it was, so "old" still stands at column
         // 20.
         EXPECT_EQ(rowText(s, 10), padded("Searching for:     old"));
         EXPECT_EQ(rowText(s, 11), padded(line66));
       }},
      {"68 bytes and \" is matched!\" end in column 80",
       [&](Screen& s) {
         s.write(line68);
         s.write(" is matched!");
       },
       {1, 81},
       [&](const Screen& s) { EXPECT_EQ(rowText(s, 1), line68 + " is matched!"); }},
      {"after 69 bytes the verdict starts on the next row with its blank",
       [&](Screen& s) {
         s.write(line69);
         s.write(" is matched!");
       },
       {2, 13},
       [&](const Screen& s) { EXPECT_EQ(rowText(s, 2), padded(" is matched!")); }},
      {"300 bytes from row 23 scroll twice",
       [](Screen& s) {
         s.moveCursor(23, 1);
         std::string text;
         for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 26);
         // The bytes need four rows, three full ones and 60 bytes. Rows 23 and 24 take the first
         // two, and each of the other two scrolls the window once, which leaves the first row of
         // the text in row 21.
         s.write(text);
       },
       {24, 61},
       [](const Screen& s) {
         std::string last;
         for (int i = 240; i < 300; ++i) last += static_cast<char>('A' + i % 26);
         EXPECT_EQ(rowText(s, 24), padded(last));
         EXPECT_EQ(s.frame().at(21, 1), 'A');  // row 23 moved up twice
       }},
      {"tabs from columns 1, 9 and 80",
       [](Screen& s) {
         s.write("\t");
         s.moveCursor(2, 9);
         s.write("\t");
         s.moveCursor(3, 80);
         // From column 80 a tab puts a single blank and stops at the pending column; it does not
         // run on into the next row.
         s.write("\t");
       },
       {3, 81},
       [](const Screen& s) { EXPECT_EQ(s.frame().at(3, 80), ' '); }},
      {"13 in the middle goes on at column 1; 0, 8 and 255 are glyphs",
       [](Screen& s) { s.write(std::string("ab\rc\0\b\xff", 7)); },
       {2, 5},
       [](const Screen& s) {
         EXPECT_EQ(rowText(s, 1), padded("ab"));
         // In write, 13 is a full line end, so c starts row 2 instead of overwriting row 1 as it
         // would in sendPlain.
         EXPECT_EQ(rowText(s, 2), padded(std::string("c\0\b\xff", 4)));
       }},
      {"12 blanks the whole screen and goes on at row 1",
       [](Screen& s) {
         s.moveCursor(25, 1);
         s.write("x");
         s.moveCursor(5, 5);
         s.write("ab\fcd");
       },
       {1, 3},
       [](const Screen& s) {
         EXPECT_EQ(rowText(s, 1), padded("cd"));
         EXPECT_EQ(rowText(s, 25), padded(""));
       }},
      {"11 homes, 28 to 31 move without writing or scrolling",
       [](Screen& s) {
         s.write("top");
         // In this corner right and down have no effect. Up then gives row 23, and two steps left
         // go from column 80 to 78.
         s.moveCursor(24, 80);
         // One byte at a time, so that the fit rule never adds a line end.
         for (const char* c : {"\x1c", "\x1f", "\x1e", "\x1d", "\x1d"}) s.write(c);
       },
       {23, 78},
       [](const Screen& s) { EXPECT_EQ(rowText(s, 1), padded("top")); }},
      {"control bytes count for the fit rule",
       [](Screen& s) {
         s.moveCursor(24, 80);
         // Two bytes do not fit the one column left, so a line end comes first and puts the cursor
         // at row 24, column 1. Right then moves it to column 2, and down does nothing on row 24.
         s.write("\x1c\x1f");
       },
       {24, 2},
       [](const Screen&) {}},
      {"cursor left from column 1 goes to column 80 of the row above",
       [](Screen& s) {
         s.moveCursor(5, 1);
         s.write("\x1d");
       },
       {4, 80},
       [](const Screen&) {}},
      {"a line end on row 25 scrolls the text window only",
       [](Screen& s) {
         s.write("first");
         s.moveCursor(25, 1);
         s.write("bottom", true);
       },
       {24, 1},
       [](const Screen& s) {
         EXPECT_EQ(rowText(s, 25), padded("bottom"));
         EXPECT_EQ(rowText(s, 1), padded(""));
       }},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    Screen screen(sink);
    screen.clear();
    c.act(screen);
    EXPECT_EQ(screen.cursorPosition(), c.cursor);
    c.check(screen);
  }
}

// Every frame a bell shows, and every frame a write leaves: the quick path and the byte-by-byte
// rule must agree on both.
struct FrameSink : ScreenSink {
  // Holds copies, because the sink is handed a reference to the frame that the screen goes on
  // changing.
  std::vector<Frame> frames;
  void bell(const Frame& frame, bool) override { frames.push_back(frame); }
  void wrote(const Frame& frame, std::string_view, bool) override { frames.push_back(frame); }
};

TEST(ScreenTest, WriteGivesTheFramesOfTheByteByByteRule) {
  // Texts of every length around the window's size, from cursor places that include row 25 and
  // the pending column, mostly glyphs with control bytes of each kind among them.
  std::mt19937 random(20);
  // The first ten bytes act; 1, 0 and 27 are shown as glyphs. The length is given because of the
  // zero byte among them.
  const std::string controls("\a\t\n\v\f\r\x1c\x1d\x1e\x1f\x01\x00\x1b", 13);
  for (int round = 0; round < 3000; ++round) {
    const int row = 1 + static_cast<int>(random() % kScreenRows);
    const int col = 1 + static_cast<int>(random() % kScreenCols);
    const bool pending = random() % 4 == 0;
    // The third range surrounds 1920, the 24 x 80 cells of the window. From column 1, 1920 glyphs
    // go in row by row; with 1921, 1841 remain after the first row, which need 24 rows, and putRun
    // takes its quick path.
    const std::size_t sizes[] = {random() % 100, random() % 2100, 1919 + random() % 83,
                                 random() % 9000};
    const std::size_t size = sizes[random() % 4];
    const unsigned controlEvery = std::array{0u, 2u, 40u, 700u}[random() % 4];
    std::string text(size, ' ');
    for (char& c : text) {
      // A controlEvery of 0 gives a text of glyphs only, and testing it first avoids a remainder
      // by zero. Glyphs are 32 to 126.
      c = controlEvery != 0 && random() % controlEvery == 0 ? controls[random() % controls.size()]
                                                            : static_cast<char>(32 + random() % 95);
    }
    const bool withLineEnd = random() % 2 == 0;
    FrameSink quick, plain;
    Screen quickScreen(quick);
    testing::ByteByByteScreen plainScreen(plain);
    for (Screen* screen : std::array<Screen*, 2>{&quickScreen, &plainScreen}) {
      screen->clear();
      for (int r = 1; r <= kScreenRows; ++r) {
        screen->moveCursor(r, 1);
        // Each row gets a letter of its own, B to Z, so a row that moves wrongly shows in the
        // frames.
        screen->write(std::string(kScreenCols, static_cast<char>('A' + r)));
      }
      // moveCursor refuses column 81, so the pending column is reached by writing one glyph at
      // column 80.
      screen->moveCursor(row, pending ? kScreenCols : col);
      if (pending) screen->write("p");
    }
    quickScreen.write(text, withLineEnd);
    plainScreen.writeEachByte(text, withLineEnd);
    // The bell frames are compared too, in their order, so the cells and cursor must agree in the
    // middle of a text and not just at its end.
    ASSERT_EQ(quick.frames, plain.frames)
        << "round " << round << ", " << size << " bytes from " << row << "," << col;
  }
}

TEST(ScreenTest, MoveCursorAcceptsTheScreenAndRaisesFiveOutsideIt) {
  RecordingSink sink;
  Screen screen(sink);
  screen.moveCursor(25, 1);
  screen.moveCursor(1, 80);
  // Each place breaks one bound. Column 81 is among them: cursorPosition can report it, but
  // moveCursor does not accept it.
  for (const std::pair<int, int>& place : {std::pair{0, 1}, {26, 1}, {10, 0}, {10, 81}, {-1, 5}}) {
    const int row = place.first;
    const int col = place.second;
    const auto end = testing::raisedBy([&] { screen.moveCursor(row, col); });
    ASSERT_TRUE(end) << row << "," << col << " accepted";
    EXPECT_EQ(end->reason, EndReason::failure);
    EXPECT_EQ(end->failure.number, 5);
    // The range is checked before anything is stored, so the cursor stays where the last accepted
    // move put it.
    EXPECT_EQ(screen.cursorPosition(), (CursorPos{1, 80}));
  }
}

TEST(ScreenTest, BellRingsWithoutChangingCellsOrCursor) {
  RecordingSink sink;
  Screen screen(sink);
  screen.clear();
  screen.write("a\ab");
  screen.bell();
  EXPECT_EQ(sink.bells, 2);
  EXPECT_EQ(rowText(screen, 1), padded("ab"));
}

TEST(ScreenTest, PutGlyphShowsControlBytesAsSymbolsAndWrapsFromThePendingColumn) {
  RecordingSink sink;
  Screen screen(sink);
  screen.clear();
  screen.moveCursor(1, 79);
  screen.putGlyph(13);
  screen.putGlyph(7);
  EXPECT_EQ(screen.cursorPosition(), (CursorPos{1, 81}));
  // The glyph before it filled column 80, so this one makes the line end first and lands in row 2,
  // column 1. None of the three bytes acts, hence no bell.
  screen.putGlyph(9);
  EXPECT_EQ(screen.cursorPosition(), (CursorPos{2, 2}));
  EXPECT_EQ(screen.frame().at(1, 79), 13);
  EXPECT_EQ(screen.frame().at(1, 80), 7);
  EXPECT_EQ(screen.frame().at(2, 1), 9);
  EXPECT_EQ(sink.bells, 0);
}

TEST(ScreenTest, PlainBytesWrapAtColumn80AndScrollTheWholeScreenOnRow25) {
  RecordingSink sink;
  Screen screen(sink);
  screen.clear();
  screen.write("top");
  screen.moveCursor(24, 70);
  screen.sendPlain("\r\nreport\r\n");
  // "report" went onto row 25, and the last line end moved the whole screen up.
  EXPECT_EQ(screen.cursorPosition(), (CursorPos{25, 1}));
  EXPECT_EQ(rowText(screen, 24), padded("report"));
  EXPECT_EQ(rowText(screen, 25), padded(""));
  EXPECT_EQ(rowText(screen, 1), padded(""));
  screen.moveCursor(3, 78);
  // Plain output has no pending column: c fills column 80 and the cursor goes to row 4 at once,
  // where d lands.
  screen.sendPlain("abcd");
  EXPECT_EQ(screen.frame().at(3, 80), 'c');
  EXPECT_EQ(screen.frame().at(4, 1), 'd');
}

}  // namespace
}  // namespace lofra
