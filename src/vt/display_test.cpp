/*
 * Feeds the bytes that composeFrame and composeLastFrame return to a TerminalReplay and compares
 * the resulting terminal with the Frame that was wanted. Harness holds what passes from one
 * composition to the next: the last frame, the KnownTerminal and the replay itself. Because a
 * frame is composed against that state, the order is fixed: compose, feed the bytes, then compare,
 * and forget whenever the terminal changed by other means. A table of edits and a seeded random
 * run go through Harness::check; some tests also search the sent bytes.
 */
#include "vt/display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "testing/terminal_replay.h"

namespace lofra {
namespace {

using testing::TerminalReplay;

// Every fault the replayed terminal finds fails the test, which goes on.
void reportFault(const std::string& what) {
  ADD_FAILURE() << what;
}

// Must match the composer's text letter for letter, since expectNotice compares it whole. With
// two-digit sizes it has 36 characters, as in "lofra needs 80 x 24; this is 40 x 10", so a row of
// 40 columns holds it.
std::string notice(int cols, int rows) {
  return "lofra needs 80 x 24; this is " + std::to_string(cols) + " x " + std::to_string(rows);
}

// The composer against the replayed terminal: what was sent before and what is known of the
// terminal, kept from frame to frame as the Display keeps them.
struct Harness {
  std::string sent;    // the last frame's bytes
  std::string status;  // the row wanted below the screen
  std::optional<Frame> last;
  KnownTerminal known;
  TerminalReplay term{80, 25, reportFault};

  void resize(int cols, int rows) {
    known.cols = cols;
    known.rows = rows;
    forget();
    term.resize(cols, rows);
  }

  // A clear, or a return from a stop: the next frame is sent in full.
  void forget() {
    last.reset();
    known.forget();
  }

  // Makes the bytes but does not feed them. The caller must pass sent to term before the next
  // comparison, because known already describes the terminal as it will be after those bytes.
  void compose(const Frame& f, bool lastOfRun = false) {
    const Composition c =
        (lastOfRun ? composeLastFrame : composeFrame)(last ? &*last : nullptr, f, known, status);
    sent = c.bytes;
    known = c.known;
    if (c.shows) {
      last = f;
    } else {
      // The terminal does not show f after these bytes, so there is no frame to compare the next
      // one with: it is composed against a null pointer.
      last.reset();
    }
  }

  // Composes and checks that the terminal now shows the frame (or the notice, when too small).
  void check(const Frame& f) {
    compose(f);
    term.feedWrite(sent);  // one synchronized frame, closed
    expectKnownHolds();
    if (term.cols() < 80 || term.rows() < 24) {
      expectNotice();
    } else {
      expectShows(f);
    }
  }

  // What the composer says it knows of the terminal is what the terminal is: the next frame is
  // composed against it.
  void expectKnownHolds() const {
    // The composer may know less than the truth but must not claim anything false, so a part it
    // does not claim to know goes unchecked.
    if (known.posKnown) {
      EXPECT_TRUE(term.posKnown());
      EXPECT_EQ(term.row(), known.posRow);
      EXPECT_EQ(term.col(), known.posCol);
    }
    if (known.shownSent) {
      EXPECT_EQ(term.visible(), *known.shownSent);
    }
    if (known.shapeSent) {
      const bool block = known.shapeSent == CursorShape::block;
      // The two numberings run opposite ways: a block is 2 in DECSCUSR and 4 in the Linux
      // console's own sequence, an underline is 4 and 2.
      EXPECT_EQ(known.linuxConsole ? term.linuxShape() : term.shape(),
                known.linuxConsole ? (block ? 4 : 2) : (block ? 2 : 4));
    }
  }

  void expectNotice() const {
    std::string text;
    for (int r = 1; r <= term.rows(); ++r) {
      std::string row = term.rowText(r);
      // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is erased.
      row.erase(row.find_last_not_of(' ') + 1);
      if (row.empty()) continue;
      // Rows are joined with one space, so a notice wrapped between words reads like the unbroken
      // one, while a word split across two rows fails. At 20 x 5 its 35 characters need at least
      // two rows.
      if (!text.empty()) text += ' ';
      text += row;
    }
    EXPECT_EQ(text, notice(term.cols(), term.rows()));
    // Down to 40 columns it fits on the first row, unbroken.
    if (term.cols() >= 40) {
      std::string first = term.rowText(1);
      first.erase(first.find_last_not_of(' ') + 1);
      EXPECT_EQ(first, text);
    }
    EXPECT_FALSE(term.visible());
  }

  // One row short, the terminal shows the screen's rows 2-25 while row 25 holds something or
  // the cursor stands on it.
  int viewTop(const Frame& f) const {
    // The result is how many screen rows are out of sight above the terminal: screen row r stands
    // on terminal row r - top. With 24 rows and the cursor on row 25, top is 1 and the cursor is
    // expected on row 24.
    if (term.rows() >= kScreenRows) return 0;
    bool used = f.row == kScreenRows;
    for (int c = 1; c <= kScreenCols; ++c) used = used || f.at(kScreenRows, c) != ' ';
    return used ? 1 : 0;
  }

  void expectShows(const Frame& f) const {
    const int top = viewTop(f);
    if (std::string difference = term.differenceFrom(f, top); !difference.empty()) {
      ADD_FAILURE() << difference;
      return;
    }
    EXPECT_EQ(term.visible(), f.cursorShown);
    if (!f.cursorShown) return;
    EXPECT_TRUE(term.posKnown());
    EXPECT_EQ(term.row(), std::min(f.row - top, std::min(term.rows(), kScreenRows)));
    // A frame's column may be 81, just past the last one; the terminal's cursor is then expected
    // on column 80.
    EXPECT_EQ(term.col(), std::min(f.col, kScreenCols));
    // This reads the DECSCUSR shape, so a harness set to the Linux console cannot use check with a
    // shown cursor.
    EXPECT_EQ(term.shape(), f.shape == CursorShape::block ? 2 : 4);
  }
};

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
  // Rows and columns count from 1, and nothing here stops at column 80, so the text must fit its
  // row. The unsigned type keeps a byte such as 0xc8 at 200 instead of a negative number.
  for (unsigned char ch : text) f.at(row, col++) = ch;
}

struct Case {
  const char* name;
  void (*steps)(Harness&, Frame&);
};

const Case kCases[] = {
    {"one cell", [](Harness&, Frame& f) { f.at(10, 40) = 'X'; }},
    {"symbol in the last column", [](Harness&, Frame& f) { f.at(25, 80) = 200; }},
    {"a whole row",
     [](Harness&, Frame& f) {
       for (int c = 1; c <= 80; ++c) f.at(12, c) = static_cast<std::uint8_t>('a' + c % 26);
     }},
    {"a row becomes blank", [](Harness&, Frame& f) { putText(f, 3, 1, std::string(30, ' ')); }},
    {"a short tail goes blank", [](Harness&, Frame& f) { putText(f, 5, 20, "   "); }},
    {"scroll up one row",
     [](Harness&, Frame& f) {
       // Rows 2-24 move to rows 1-23, row 24 is then blanked and row 25 stays. The ranges overlap,
       // which std::copy allows here because the destination starts before the source.
       std::copy(f.cells.begin() + 80, f.cells.begin() + 24 * 80, f.cells.begin());
       std::fill(f.cells.begin() + 23 * 80, f.cells.begin() + 24 * 80, ' ');
     }},
    {"every byte",
     [](Harness&, Frame& f) {
       for (std::size_t i = 0; i < f.cells.size(); ++i) f.cells[i] = static_cast<std::uint8_t>(i);
     }},
    {"symbols between letters",
     [](Harness&, Frame& f) {
       // The literal is split after \xc8 because the b that follows would be read as another hex
       // digit. The bytes of ESC [ 2 J are cell contents here and must not clear anything.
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
       f.at(3, 5) = 'Q';
       h.check(f);
       f.cursorShown = false;
     }},
    {"back from a stop, cursor hidden then shown",
     [](Harness& h, Frame& f) {
       h.term.scribble();
       h.forget();
       h.check(f);
       f.cursorShown = true;
       h.check(f);
       h.term.scribble();
       h.forget();
     }},
    {"smaller, changed meanwhile, larger",
     [](Harness& h, Frame& f) {
       h.resize(40, 10);
       h.check(f);
       h.resize(20, 5);
       f.at(1, 1) = 'Z';
       h.check(f);
       h.check(f);
       f.cursorShown = true;
       h.resize(80, 25);
     }},
    {"80 x 24: rows 1-24, then 2-25 once row 25 is used, and back after a clear",
     [](Harness& h, Frame& f) {
       h.resize(80, 24);
       h.check(f);
       putText(f, 24, 1, "last row");
       f.cursorShown = true;
       h.check(f);
       f.row = 25;  // the cursor alone on row 25 brings it into view
       h.check(f);
       putText(f, 25, 1, "Hit any key to return to system");
       // The cursor leaves row 25, but the text there keeps it in view, so top stays 1 and the
       // cursor is expected on terminal row 23. The blank frame that follows brings top back to 0.
       f.row = 24;
       h.check(f);
       f.cells.fill(' ');
       f.row = 1;
       h.check(f);
       putText(f, 23, 1, "a report");
       putText(f, 25, 1, "the wait");
       f.row = 25;
     }},
    {"larger than the screen",
     [](Harness& h, Frame& f) {
       h.resize(132, 43);
       f.at(25, 80) = '!';
     }},
};

TEST(FrameComposer, ReplayedOutputShowsTheNewFrame) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Frame f = baseFrame();
    h.check(f);
    c.steps(h, f);
    h.check(f);
  }
}

TEST(FrameComposer, ReplayedOutputFollowsRandomEdits) {
  Harness h;
  Frame f = baseFrame();
  h.check(f);
  // The fixed seed repeats the same edits on each run with the same standard library, so a failing
  // step can be reproduced.
  std::mt19937 rng(437);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int step = 0; step < 400 && !::testing::Test::HasFailure(); ++step) {
    for (int edits = pick(0, 12); edits > 0; --edits) {
      const int r = pick(1, 25), c = pick(1, 80), len = pick(1, 40);
      // One edit in four writes any byte value at all. Of the other three quarters a third writes
      // spaces and the rest letters, so blanks come often enough to empty parts of rows again.
      const int byte = pick(0, 3) == 0 ? pick(0, 255) : pick(0, 2) == 0 ? ' ' : pick('a', 'z');
      for (int k = c; k < std::min(81, c + len); ++k) f.at(r, k) = static_cast<std::uint8_t>(byte);
    }
    f.cursorShown = pick(0, 1) == 1;
    f.shape = pick(0, 1) == 1 ? CursorShape::block : CursorShape::underline;
    f.row = pick(1, 25);
    f.col = pick(1, 81);
    h.check(f);
  }
}

TEST(FrameComposer, CellBytesNeverReachTheTerminalAsControls) {
  Harness h;
  Frame f;
  for (std::size_t i = 0; i < f.cells.size(); ++i) f.cells[i] = static_cast<std::uint8_t>(i);
  h.check(f);
  // Every ESC was the start of one of the Display's own sequences.
  EXPECT_EQ(static_cast<int>(std::count(h.sent.begin(), h.sent.end(), '\x1b')), h.term.sequences());
  for (unsigned char b : h.term.glyphBytes()) {
    ASSERT_FALSE(b < 0x20 || b == 0x7f) << "byte " << int{b} << " inside a glyph";
  }
  // The loop above lets this pair through, since both bytes are above 0x7f; together they are
  // U+009B in UTF-8.
  EXPECT_EQ(h.term.glyphBytes().find("\xc2\x9b"), std::string::npos);  // no C1 CSI
}

TEST(FrameComposer, CursorMarkIsSentOnlyWhenItChanges) {
  Harness h;
  Frame f = baseFrame();
  f.cursorShown = true;
  f.shape = CursorShape::block;
  h.check(f);
  f.at(7, 1) = 'y';
  f.col = 2;
  h.check(f);
  // The search text is the common start of the show and hide sequences, so hiding the cursor while
  // drawing and showing it again would fail too.
  EXPECT_EQ(h.sent.find("\x1b[?25"), std::string::npos) << "DECTCEM again";
  EXPECT_EQ(h.sent.find(" q"), std::string::npos) << "DECSCUSR again";
}

TEST(FrameComposer, LastFrameLeavesTheTerminalAsTheShellWantsIt) {
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "too small" : "large enough");
    Harness h;
    Frame f = baseFrame();
    f.cursorShown = true;
    f.shape = CursorShape::block;
    h.check(f);
    if (small) h.resize(60, 20);
    putText(f, 7, 1, "Hit any key to return to system");
    f.cursorShown = false;
    f.row = 8;
    f.col = 1;
    h.compose(f, true);
    h.term.feedWrite(h.sent);
    EXPECT_TRUE(h.term.visible());
    EXPECT_TRUE(h.term.autowrap());
    EXPECT_FALSE(h.term.inSync());
    EXPECT_EQ(h.term.shape(), 0);
    EXPECT_TRUE(h.term.posKnown());
    if (small) {
      // At 60 columns the notice fits on row 1, and the cursor is left on the row below it. The
      // frame's own row 8 counts for the large terminal.
      EXPECT_EQ(h.term.row(), 2);
    } else {
      EXPECT_EQ(h.term.row(), 8);
      EXPECT_EQ(h.term.rowText(7).substr(0, 31), "Hit any key to return to system");
    }
  }
}

TEST(FrameComposer, LinuxConsoleGetsItsOwnCursorShapes) {
  Harness h;
  h.known.linuxConsole = true;
  Frame f = baseFrame();
  f.cursorShown = true;
  h.compose(f);
  h.term.feed(h.sent);
  EXPECT_EQ(h.term.linuxShape(), 2);
  f.shape = CursorShape::block;
  h.compose(f);
  const std::string block = h.sent;
  h.compose(f, true);
  // The last two compositions are fed together, so the replay can tell only the final shape, 0.
  // That the block was sent in between is checked in the saved bytes, which the second compose
  // would have overwritten in sent.
  h.term.feed(block + h.sent);
  EXPECT_EQ(h.term.linuxShape(), 0);
  EXPECT_EQ(h.term.shape(), -1) << "no DECSCUSR on the Linux console";
  EXPECT_NE(block.find("\x1b[?4c"), std::string::npos);
}

// On a terminal taller than the screen the status row goes below it with the frames: only what
// changed in it, wiped when it empties, drawn again after a clear; never on 25 rows.
TEST(FrameComposer, StatusRowBelowTheScreen) {
  Harness h;
  h.resize(100, 30);
  const Frame f = baseFrame();
  const auto shown = [&h] {
    std::string row = h.term.rowText(kScreenRows + 1);
    return row.erase(row.find_last_not_of(' ') + 1);
  };
  const auto step = [&h, &f](std::string status) {
    h.status = std::move(status);
    h.compose(f);
    h.term.feedWrite(h.sent);
  };
  step("Filling: 10 %, 4,000 lines");
  EXPECT_EQ(shown(), h.status);
  step("Filling: 12 %, 4,800 lines");
  EXPECT_EQ(shown(), h.status);
  EXPECT_EQ(h.sent.find("Filling"), std::string::npos) << "the whole row again";
  // This text is shorter than the one before, so the old tail ", 4,800 lines" has to be wiped:
  // shown() reads the row to its end.
  step("Filling: 9 %");
  EXPECT_EQ(shown(), h.status);
  step("");
  EXPECT_EQ(h.term.differenceFrom(f), "") << "the row wiped";
  h.term.scribble();
  h.forget();
  step("Looking up: 1 %");
  EXPECT_EQ(shown(), h.status);
  step("");
  EXPECT_EQ(h.term.differenceFrom(f), "");

  Harness exact;  // 80 x 25: no row to spare
  exact.status = "Filling: 10 %";
  exact.compose(f);
  EXPECT_EQ(exact.sent.find("Filling"), std::string::npos);
}

TEST(Display, RestoreSequenceEndsAFrameHalfSent) {
  for (const bool linuxConsole : {false, true}) {
    TerminalReplay term(80, 25, reportFault);
    // A frame broken off midway: synchronized output begun, autowrap off, cursor hidden and a
    // block shape set. The restore sequence gets no record of this and has to undo it all.
    term.feed("\x1b[?2026h\x1b[?7l\x1b[?25l\x1b[2 q");
    term.feed(Display::restoreSequence(linuxConsole));
    EXPECT_FALSE(term.inSync());
    EXPECT_TRUE(term.visible());
    EXPECT_TRUE(term.autowrap());
    EXPECT_EQ(linuxConsole ? term.linuxShape() : term.shape(), 0);
  }
}

TEST(Display, LinuxConsoleIsToldByTerm) {
  EXPECT_TRUE(Display::isLinuxConsole("linux"));
  EXPECT_TRUE(Display::isLinuxConsole("linux-16color"));
  EXPECT_FALSE(Display::isLinuxConsole("xterm-256color"));
  // getenv gives a null pointer when TERM is not set.
  EXPECT_FALSE(Display::isLinuxConsole(nullptr));
}

}  // namespace
}  // namespace lofra
