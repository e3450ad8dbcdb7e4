/*
 * Tests Display by feeding the bytes it sends to a small model of a terminal and comparing what
 * the model then shows with the frame that was asked for. The harness joins the two: it collects
 * the output, supplies a clock that moves only by hand, and after a render replays the bytes and
 * checks cells, cursor and modes. The model keeps its state from one frame to the next, so a cell
 * left out of a difference shows up as a stale one. Display and model must be resized together,
 * and bytes must be fed once and in order.
 */
#include "platform/display.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace lofra {
namespace {

// A terminal that knows exactly the sequences the Display may send and nothing else: anything
// unknown, a control byte, or a glyph drawn where the Display cannot know the cursor stands is
// a failure.
class Replay {
 public:
  Replay(int cols, int rows) { resize(cols, rows); }

  // A new size: what the terminal shows is undefined until it is drawn again.
  void resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    // Filled with a visible character rather than blanks: a first frame that counted on an empty
    // screen without erasing it would leave these behind and fail the comparison.
    cells_.assign(static_cast<std::size_t>(cols * rows), '#');
    posKnown_ = false;
  }
  // Another program used the terminal meanwhile (a stop and a return to the shell).
  void scribble() {
    std::fill(cells_.begin(), cells_.end(), '%');
    posKnown_ = false;
    visible = true;
    autowrap_ = true;
    // Neither number is one that Display sends (0, 2 or 4), so a Display that wrongly takes its
    // old cursor shape as still set fails the shape check.
    shape_ = 1;
    linuxShape_ = 6;
  }

  // Sorts the bytes by the first of each item: a sequence, a bell, a stray control, or a glyph.
  // Screen and modes carry over between calls but a half-read sequence does not, so each call has
  // to end on a whole one.
  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        i = sequence(bytes, i);
      } else if (b == 7) {
        ++bells;
        ++i;
      } else if (b < 0x20 || b == 0x7f) {
        ADD_FAILURE() << "control byte " << int{b} << " reached the terminal";
        ++i;
      } else {
        i = glyph(bytes, i);
      }
    }
  }

  // Rows and columns count from 1 as in the terminal's own sequences: on 80 columns, row 2, column
  // 1 is index 80.
  std::uint8_t cell(int r, int c) const { return cells_[(r - 1) * cols_ + (c - 1)]; }
  std::string rowText(int r) const {
    std::string s;
    for (int c = 1; c <= cols_; ++c) s += static_cast<char>(cell(r, c));
    return s;
  }
  int cols() const { return cols_; }
  int rows() const { return rows_; }

  // The cursor's place, which means something only while posKnown() is true; a resize or a
  // scribble leaves the old numbers standing.
  int row = 1, col = 1;
  bool visible = true;
  int bells = 0;
  int sequences = 0;
  std::string glyphBytes;  // every byte that was drawn as part of a glyph
  bool posKnown() const { return posKnown_; }
  bool autowrap() const { return autowrap_; }
  bool inSync() const { return inSync_; }
  int shape() const { return shape_; }
  int linuxShape() const { return linuxShape_; }

 private:
  // Reads one sequence from its ESC at i and returns the index after its final byte. The order is
  // fixed: [, an optional ?, numbers parted by semicolons, intermediate bytes, the final byte.
  std::size_t sequence(std::string_view s, std::size_t i) {
    ++sequences;
    if (i + 1 >= s.size() || s[i + 1] != '[') {
      ADD_FAILURE() << "ESC not followed by [";
      return i + 1;
    }
    i += 2;
    const bool priv = i < s.size() && s[i] == '?';
    if (priv) ++i;
    std::vector<int> params;
    std::string digits;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) {
      if (s[i] == ';') {
        params.push_back(digits.empty() ? 0 : std::stoi(digits));
        digits.clear();
      } else {
        digits += s[i];
      }
      ++i;
    }
    // Adds the number after the last semicolon. With no digits and no semicolon the list stays
    // empty, so that apply can tell ESC [ H from a sequence that gives a number.
    if (!digits.empty() || !params.empty())
      params.push_back(digits.empty() ? 0 : std::stoi(digits));
    std::string intermediate;
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2f) intermediate += s[i++];
    if (i >= s.size()) {
      ADD_FAILURE() << "cut-off sequence";
      return i;
    }
    apply(priv, params, intermediate, s[i]);
    return i + 1;
  }

  // Acts only on the exact forms listed, parameter counts included; two modes set in one sequence,
  // for example, would fall through to the failure at the end.
  void apply(bool priv, const std::vector<int>& p, const std::string& inter, char final) {
    const int p0 = p.empty() ? 0 : p[0];
    if (priv && inter.empty() && p.size() == 1 && (final == 'h' || final == 'l')) {
      const bool on = final == 'h';
      if (p0 == 2026) {
        inSync_ = on;
      } else if (p0 == 25) {
        visible = on;
      } else if (p0 == 7) {
        autowrap_ = on;
      } else {
        ADD_FAILURE() << "unknown mode " << p0;
      }
    } else if (priv && inter.empty() && p.size() == 1 && final == 'c') {
      linuxShape_ = p0;
    } else if (!priv && inter == " " && p.size() <= 1 && final == 'q') {
      shape_ = p0;
    } else if (!priv && inter.empty() && final == 'm' && p0 == 0 && p.size() <= 1) {
      // SGR 0: the only attribute there is.
    } else if (!priv && inter.empty() && final == 'J' && p0 == 2 && p.size() == 1) {
      std::fill(cells_.begin(), cells_.end(), ' ');
    } else if (!priv && inter.empty() && final == 'K' && p0 == 0 && p.size() <= 1) {
      // EL erases from the cursor's own cell to the right edge, so at an unknown position there is
      // no telling which cells go. The cursor itself does not move.
      if (!posKnown_) ADD_FAILURE() << "EL at an unknown position";
      for (int c = col; c <= cols_; ++c) cells_[(row - 1) * cols_ + (c - 1)] = ' ';
    } else if (!priv && inter.empty() && final == 'H' && p.size() <= 2) {
      // A parameter that is left out or 0 counts as 1: ESC [ 7 H goes to row 7, column 1, the
      // short form that Display uses for the first column.
      row = std::clamp(p.size() > 0 && p[0] > 0 ? p[0] : 1, 1, rows_);
      col = std::clamp(p.size() > 1 && p[1] > 0 ? p[1] : 1, 1, cols_);
      // The one place where the position becomes known: after a resize, a symbol or the last
      // column, nothing may be drawn until a CUP arrives.
      posKnown_ = true;
    } else {
      ADD_FAILURE() << "unknown sequence ending in '" << final << "'";
    }
  }

  std::size_t glyph(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const std::size_t size = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    // The lead byte keeps its payload bits and each following byte adds six. For E2 96 88 the size
    // is 3: 0xE2 & 0x0F is 2, then 0x96, then 0x2588.
    char32_t cp = size == 1 ? b0 : b0 & (0x7F >> size);
    for (std::size_t k = 1; k < size && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    glyphBytes += s.substr(i, size);
    const int byte = cp437Byte(cp);
    if (byte < 0)
      ADD_FAILURE() << "code point " << std::hex << static_cast<std::uint32_t>(cp)
                    << " is no glyph";
    if (!posKnown_) ADD_FAILURE() << "glyph drawn where the cursor is not known";
    if (autowrap_) ADD_FAILURE() << "glyph drawn with auto-wrap on";
    cells_[(row - 1) * cols_ + (col - 1)] = static_cast<std::uint8_t>(byte);
    // A terminal may draw a symbol wider; after the last column it may wrap: the Display has
    // to position the next glyph itself.
    if (cp >= 0x80 || col == cols_) {
      posKnown_ = false;
    } else {
      ++col;
    }
    return i + size;
  }

  int cols_ = 80, rows_ = 25;
  std::vector<std::uint8_t> cells_;
  bool posKnown_ = false;
  bool autowrap_ = true;
  bool inSync_ = false;
  // Both shapes start at -1, which no parsed parameter can be, so a test can tell a shape that was
  // never sent from a reset to 0.
  int shape_ = -1;
  int linuxShape_ = -1;
};

std::string notice(int cols, int rows) {
  return "lofra needs a terminal of at least 80 x 24, this one is " + std::to_string(cols) + " x " +
         std::to_string(rows);
}

// How a cell reads back: 0 and 255 are drawn as the blank.
std::uint8_t shown(std::uint8_t b) {
  return b == 0 || b == 255 ? 32 : b;
}

// The display's callbacks hold this harness's address, so it must stay where it was built: a copy
// would write into the first one.
struct Harness {
  std::string sent;
  int writes = 0;
  // Far enough past Display's initial time of -1000 that the first frame is due at once: 2000 ms
  // have gone by, against the 16 needed.
  std::int64_t clock = 1000;
  Display display{[this](std::string_view s) {
                    sent += s;
                    ++writes;
                  },
                  [this] { return clock; }};
  Replay term{80, 25};

  // Both sides have to learn the new size. Display then forgets its last frame, which matches the
  // model's cells being filled anew.
  void resize(int cols, int rows) {
    display.setSize(cols, rows);
    term.resize(cols, rows);
  }

  // Renders and checks that the terminal now shows the frame (or the notice, when too small).
  void check(const Frame& f) {
    // Earlier bytes have been replayed already; only those of this render may be fed. An unchanged
    // frame leaves this empty and must still match what the terminal shows.
    sent.clear();
    const int before = writes;
    display.render(f);
    EXPECT_LE(writes - before, 1) << "one frame, one write";
    if (!sent.empty()) {
      EXPECT_TRUE(sent.starts_with("\x1b[?2026h") && sent.ends_with("\x1b[?2026l"));
    }
    term.feed(sent);
    EXPECT_FALSE(term.inSync());
    if (term.cols() < 80 || term.rows() < 24) {
      expectNotice();
    } else {
      expectShows(f);
    }
  }

  void expectNotice() const {
    std::string text;
    for (int r = 1; r <= term.rows(); ++r) {
      std::string row = term.rowText(r);
      // In a blank row nothing is found, and npos + 1 wraps round to 0, so the whole row is erased
      // and then skipped.
      row.erase(row.find_last_not_of(' ') + 1);
      if (row.empty()) continue;
      if (!text.empty()) text += ' ';
      text += row;
    }
    EXPECT_EQ(text, notice(term.cols(), term.rows()));
    EXPECT_FALSE(term.visible);
  }

  // Walks the whole terminal, not just the screen: on 132 columns, columns 81 to 132 must be blank
  // too.
  void expectShows(const Frame& f) const {
    const int rows = std::min(term.rows(), kScreenRows);
    for (int r = 1; r <= term.rows(); ++r) {
      for (int c = 1; c <= term.cols(); ++c) {
        const std::uint8_t want = r <= rows && c <= kScreenCols ? shown(f.at(r, c)) : ' ';
        if (term.cell(r, c) != want) {
          ADD_FAILURE() << "cell " << r << "," << c << " shows " << int{term.cell(r, c)}
                        << ", want " << int{want};
          // One difference is enough: a shifted frame would otherwise report up to thousands of
          // cells.
          return;
        }
      }
    }
    EXPECT_EQ(term.visible, f.cursorShown);
    // While the cursor is hidden Display sends neither its place nor its shape, so there is
    // nothing to compare.
    if (!f.cursorShown) return;
    EXPECT_TRUE(term.posKnown());
    EXPECT_EQ(term.row, std::min(f.row, rows));
    EXPECT_EQ(term.col, std::min(f.col, kScreenCols));
    EXPECT_EQ(term.shape(), f.shape == CursorShape::block ? 2 : 4);
  }
};

// The starting picture for the tests: text on rows 1, 3 and 5 with blank rows between, and the
// cursor on row 7. The cases below overwrite parts of these rows, so moving a line changes what
// they exercise.
Frame baseFrame() {
  Frame f;
  f.cells.fill(' ');
  const std::string_view lines[] = {"Comparing two files", "File #1: C:\\TEMP\\A.TXT",
                                    "Searching for: hello world"};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t c = 0; c < lines[i].size(); ++c) {
      f.at(2 * i + 1, static_cast<int>(c) + 1) = static_cast<std::uint8_t>(lines[i][c]);
    }
  }
  f.row = 7;
  return f;
}

void putText(Frame& f, int row, int col, std::string_view text) {
  for (unsigned char ch : text) f.at(row, col++) = ch;
}

// One change to be tested. The steps run between two checks made by the test and may check states
// in between themselves; being plain function pointers, they can capture nothing.
struct Case {
  const char* name;
  void (*steps)(Harness&, Frame&);
};

const Case kCases[] = {
    {"one cell", [](Harness&, Frame& f) { f.at(10, 40) = 'X'; }},
    {"symbol in the last column", [](Harness&, Frame& f) { f.at(25, 80) = 200; }},
    {"a whole row",
     [](Harness&, Frame& f) {
       // Fills the row up to column 80, so there is no blank tail to erase and the last glyph
       // leaves the cursor's position unknown.
       for (int c = 1; c <= 80; ++c) f.at(12, c) = static_cast<std::uint8_t>('a' + c % 26);
     }},
    {"a row becomes blank", [](Harness&, Frame& f) { putText(f, 3, 1, std::string(30, ' ')); }},
    {"a short tail goes blank", [](Harness&, Frame& f) { putText(f, 5, 20, "   "); }},
    {"scroll up one row",
     [](Harness&, Frame& f) {
       // Rows 2 to 24 move up to rows 1 to 23 and row 24 is blanked; row 25 stays. Display has no
       // scrolling sequence, so this arrives as changed cells.
       std::copy(f.cells.begin() + 80, f.cells.begin() + 24 * 80, f.cells.begin());
       std::fill(f.cells.begin() + 23 * 80, f.cells.begin() + 24 * 80, ' ');
     }},
    {"every byte",
     [](Harness&, Frame& f) {
       // The value wraps at 256, so the 2000 cells hold each byte at least seven times, in
       // different columns.
       for (std::size_t i = 0; i < f.cells.size(); ++i) f.cells[i] = static_cast<std::uint8_t>(i);
     }},
    {"symbols between letters",
     [](Harness&, Frame& f) {
       // The literal is split because a hex escape would take the following b as another digit.
       // The cells holding ESC [ 2 J must come out as four glyphs, not as an erase.
       putText(f, 5, 1,
               "a\xc8"
               "b\xcd\xcdz\x01\x1b[2J\x10q");
     }},
    {"cursor shown at the pending column",
     [](Harness&, Frame& f) {
       f.cursorShown = true;
       f.row = 10;
       f.col = 81;
     }},
    {"cursor moves, changes shape, hides",
     [](Harness& h, Frame& f) {
       f.cursorShown = true;
       f.row = 3;
       f.col = 5;
       h.check(f);
       f.shape = CursorShape::block;
       f.col = 6;
       // Drawing this glyph leaves the terminal's cursor on column 6, just where the frame wants
       // it, so only the shape needs a sequence.
       f.at(3, 5) = 'Q';
       h.check(f);
       f.cursorShown = false;
     }},
    {"back from a stop, cursor hidden then shown",
     [](Harness& h, Frame& f) {
       h.term.scribble();
       h.display.invalidate();
       h.check(f);
       f.cursorShown = true;
       h.check(f);
       // This time the cursor was on show before the stop, so Display must send its shape again
       // although the frame asks for the same one. The test's closing check does that repaint.
       h.term.scribble();
       h.display.invalidate();
     }},
    {"smaller, changed meanwhile, larger",
     [](Harness& h, Frame& f) {
       h.resize(40, 10);
       h.check(f);
       h.resize(20, 5);
       // The cell changes while only the notice can be seen. It must appear once the terminal is
       // large enough again, which holds only if the frame is then sent in full.
       f.at(1, 1) = 'Z';
       h.check(f);
       h.check(f);
       f.cursorShown = true;
       h.resize(80, 25);
     }},
    {"80 x 24",
     [](Harness& h, Frame& f) {
       h.resize(80, 24);
       h.check(f);
       putText(f, 24, 1, "last row");
       putText(f, 25, 1, "never shown");
     }},
    {"larger than the screen",
     [](Harness& h, Frame& f) {
       h.resize(132, 43);
       // The screen's last cell, which here lies in the middle of the terminal. No status was set,
       // so row 26 and those below it have to stay blank.
       f.at(25, 80) = '!';
     }},
};

TEST(Display, ReplayedOutputShowsTheNewFrame) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Frame f = baseFrame();
    // The first check draws the base in full; without it the check after the steps would see a
    // full frame and not a difference.
    h.check(f);
    c.steps(h, f);
    h.check(f);
  }
}

TEST(Display, ReplayedOutputFollowsRandomEdits) {
  Harness h;
  Frame f = baseFrame();
  h.check(f);
  // The fixed seed makes a failure come back on the same standard library; another library may
  // turn the same generator into different picks.
  std::mt19937 rng(437);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int step = 0; step < 400 && !testing::Test::HasFailure(); ++step) {
    for (int edits = pick(0, 12); edits > 0; --edits) {
      const int r = pick(1, 25), c = pick(1, 80), len = pick(1, 40);
      // About a quarter of the runs take any byte, a quarter are blanks and half are letters, so
      // that symbols, erased tails and plain text all mix.
      const int byte = pick(0, 3) == 0 ? pick(0, 255) : pick(0, 2) == 0 ? ' ' : pick('a', 'z');
      // The run is cut at the row's end: from column 70 with length 40 it fills columns 70 to 80.
      for (int k = c; k < std::min(81, c + len); ++k) f.at(r, k) = static_cast<std::uint8_t>(byte);
    }
    f.cursorShown = pick(0, 1) == 1;
    f.shape = pick(0, 1) == 1 ? CursorShape::block : CursorShape::underline;
    f.row = pick(1, 25);
    // Column 81 is the pending place after a full row, which the terminal shows on column 80.
    f.col = pick(1, 81);
    h.check(f);
  }
}

TEST(Display, CellBytesNeverReachTheTerminalAsControls) {
  Harness h;
  Frame f;
  for (std::size_t i = 0; i < f.cells.size(); ++i) f.cells[i] = static_cast<std::uint8_t>(i);
  h.check(f);
  // Every ESC was the start of one of the Display's own sequences.
  EXPECT_EQ(static_cast<int>(std::count(h.sent.begin(), h.sent.end(), '\x1b')), h.term.sequences);
  // A control at the start of an item is caught by feed, so this looks at the bytes taken in
  // behind a glyph's lead byte.
  for (unsigned char b : h.term.glyphBytes) {
    ASSERT_FALSE(b < 0x20 || b == 0x7f) << "byte " << int{b} << " inside a glyph";
  }
  EXPECT_EQ(h.term.glyphBytes.find("\xc2\x9b"), std::string::npos);  // no C1 CSI
}

TEST(Display, FramesCoalesceWithinSixteenMilliseconds) {
  Harness h;
  Frame f = baseFrame();
  h.display.renderIfDue(f);
  EXPECT_EQ(h.writes, 1);
  for (int i = 0; i < 160; ++i) {
    f.at(10, 1 + i % 80) = static_cast<std::uint8_t>('a' + i % 26);
    // The clock moves at i = 0, 10 and so on up to 150, so the 160 changes span exactly 16 ms.
    if (i % 10 == 0) ++h.clock;
    h.display.renderIfDue(f);
  }
  EXPECT_EQ(h.writes, 2) << "one frame at 16 ms";
  h.clock += 100;
  h.display.renderIfDue(f);
  h.display.render(f);
  EXPECT_EQ(h.writes, 3) << "an unchanged frame sends nothing";
  h.term.feed(h.sent);
  h.expectShows(f);
}

TEST(Display, CursorMarkIsSentOnlyWhenItChanges) {
  Harness h;
  Frame f = baseFrame();
  f.cursorShown = true;
  f.shape = CursorShape::block;
  h.check(f);
  // What typing one letter does: the glyph itself carries the cursor to column 2, so no part of
  // the cursor's mark needs sending.
  f.at(7, 1) = 'y';
  f.col = 2;
  h.check(f);
  EXPECT_EQ(h.sent.find("\x1b[?25"), std::string::npos) << "DECTCEM again";
  // A blank and q end a DECSCUSR. The only cell that changed holds y, so drawn text cannot be
  // mistaken for one.
  EXPECT_EQ(h.sent.find(" q"), std::string::npos) << "DECSCUSR again";
}

TEST(Display, BellFollowsTheFrameInOneWrite) {
  Harness h;
  Frame f = baseFrame();
  h.display.bell(f);
  EXPECT_EQ(h.writes, 1);
  // The bell stands behind the end of the synchronized frame, yet in the same write.
  EXPECT_TRUE(h.sent.ends_with("\x1b[?2026l\a"));
  h.term.feed(h.sent);
  EXPECT_EQ(h.term.bells, 1);
  h.expectShows(f);
}

TEST(Display, FinishLeavesTheTerminalAsTheShellWantsIt) {
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "too small" : "large enough");
    Harness h;
    Frame f = baseFrame();
    f.cursorShown = true;
    f.shape = CursorShape::block;
    h.check(f);
    if (small) h.resize(60, 20);
    putText(f, 7, 1, "Hit any key to return to system");
    // The frame asks for a hidden cursor, but finish must show it all the same, because the shell
    // takes over from here.
    f.cursorShown = false;
    f.row = 8;
    f.col = 1;
    h.sent.clear();
    h.display.finish(f);
    h.term.feed(h.sent);
    EXPECT_TRUE(h.term.visible);
    EXPECT_TRUE(h.term.autowrap());
    EXPECT_FALSE(h.term.inSync());
    EXPECT_EQ(h.term.shape(), 0);
    EXPECT_TRUE(h.term.posKnown());
    if (small) {
      EXPECT_EQ(h.term.row, 3);
    } else {
      EXPECT_EQ(h.term.row, 8);
      EXPECT_EQ(h.term.rowText(7).substr(0, 31), "Hit any key to return to system");
    }
  }
}

TEST(Display, LinuxConsoleGetsItsOwnCursorShapes) {
  Harness h;
  h.display.setLinuxConsole(true);
  Frame f = baseFrame();
  f.cursorShown = true;
  // Rendered and fed by hand: check would compare the DECSCUSR shape, which is never set on this
  // console.
  h.display.render(f);
  h.term.feed(h.sent);
  EXPECT_EQ(h.term.linuxShape(), 2);
  f.shape = CursorShape::block;
  h.sent.clear();
  h.display.render(f);
  h.display.finish(f);
  h.term.feed(h.sent);
  EXPECT_EQ(h.term.linuxShape(), 0);
  EXPECT_EQ(h.term.shape(), -1) << "no DECSCUSR on the Linux console";
  // The block and the reset were replayed in one go, so the model ends at 0; that the block was
  // sent can only be seen in the bytes.
  EXPECT_NE(h.sent.find("\x1b[?4c"), std::string::npos);
}

TEST(Display, RestoreSequenceEndsAFrameHalfSent) {
  for (const bool linuxConsole : {false, true}) {
    Replay term(80, 25);
    // A frame broken off midway: synchronized output begun, wrap off, cursor hidden, block shape,
    // and no end.
    term.feed("\x1b[?2026h\x1b[?7l\x1b[?25l\x1b[2 q");
    term.feed(Display::restoreSequence(linuxConsole));
    EXPECT_FALSE(term.inSync());
    EXPECT_TRUE(term.visible);
    EXPECT_TRUE(term.autowrap());
    EXPECT_EQ(linuxConsole ? term.linuxShape() : term.shape(), 0);
  }
}

TEST(Display, LinuxConsoleIsToldByTerm) {
  EXPECT_TRUE(Display::isLinuxConsole("linux"));
  EXPECT_TRUE(Display::isLinuxConsole("linux-16color"));
  EXPECT_FALSE(Display::isLinuxConsole("xterm-256color"));
  // A null pointer is what getenv returns when TERM is not set.
  EXPECT_FALSE(Display::isLinuxConsole(nullptr));
}

}  // namespace
}  // namespace lofra
