/*
 * Runs the reply rule, the line editor and the question loop against scripted keys and a real
 * Screen, and checks what each leaves behind. A script of texts and keys becomes a ScriptedKeys
 * source, the code under test draws on the Screen of a fresh Fixture, and the test then compares
 * the returned reply, the cursor, the text of whole rows and the bells counted. The reply rule is
 * checked alone first, then the editor, mostly from tables of cases, and last the whole question
 * with its prompt, line end and retry. Scripts need their own Enter, since input that runs out
 * raises error 62 instead of returning a reply.
 */
#include "console/typed_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/raised.h"
#include "testing/screen_text.h"
#include "testing/scripted_keys.h"

namespace lofra {
namespace {

using testing::raised;
using testing::raisedBy;
using testing::ScriptedKeys;

// Stands in for the terminal behind the Screen: bells are counted here, while text and cursor are
// read back from the Screen itself.
struct BellCounter : ScreenSink {
  int bells = 0;
  void bell(const Frame&, bool) override { ++bells; }
};

// One step of a key script: a text typed byte by byte, or one key.
struct Step {
  // The constructors are implicit so that one brace list can mix literals, strings and keys. The
  // const char* one is needed beside the std::string one: a literal would otherwise take two
  // user-defined conversions to become a Step, and C++ allows one.
  Step(const char* text) : text(text) {}
  Step(std::string text) : text(std::move(text)) {}
  Step(Key key) : key(key), isKey(true) {}
  std::string text;
  Key key{};
  // Tells which of text and key counts; the other keeps its default value and script() ignores it.
  bool isKey = false;
};

// Flattens the steps into one queue of keys in their order. No Enter is added here, so a caller
// that wants the reply to end must supply it.
ScriptedKeys script(const std::vector<Step>& steps) {
  ScriptedKeys keys;
  for (const Step& s : steps) {
    if (s.isKey) {
      keys.add(s.key);
    } else {
      keys.type(s.text);
    }
  }
  return keys;
}

// Takes a capital letter: 'J' is 74 and '@' is 64, so ctrl('J') is character 10, the LF byte. A
// small letter would give a code above 31, which is no control character.
Key ctrl(char letter) {
  return Key::character(static_cast<std::uint8_t>(letter - '@'));
}
const Key kEnter = Key::character(13), kEsc = Key::character(27), kBackspace = Key::character(8),
          kTab = Key::character(9);
const Key kLeft = Key::extended(ext::kLeft), kRight = Key::extended(ext::kRight),
          kHome = Key::extended(ext::kHome), kEnd = Key::extended(ext::kEnd),
          kIns = Key::extended(ext::kIns), kDel = Key::extended(ext::kDel),
          kUp = Key::extended(ext::kUp), kDown = Key::extended(ext::kDown),
          kPgUp = Key::extended(ext::kPgUp), kF1 = Key::extended(ext::kF1),
          kCtrlLeft = Key::extended(ext::kCtrlLeft), kCtrlRight = Key::extended(ext::kCtrlRight);
const Key kCtrlUp = Key::extended(141);  // a key without a character and without a code here

using testing::rowText;

// The sink stands before the screen because members are built in the order of their declaration
// and the screen is built from the sink.
struct Fixture {
  BellCounter sink;
  Screen screen{sink};
};

TEST(ParseStringReply, Rule) {
  struct Case {
    const char* reply;
    // nullopt stands for a refused reply, which differs from an accepted empty one: "" and a reply
    // of blanks both give "".
    std::optional<std::string> value;
  };
  // Blanks, tabs and LFs before the value are skipped. A quote that comes first opens a quoted
  // value, which keeps its commas and blanks and may lack its closing quote; behind a closing
  // quote nothing but blanks may follow. A quote further in is an ordinary byte, and a comma
  // outside a quoted value refuses the reply.
  const Case cases[] = {
      {"C:\\TEMP\\FILE1.TXT", "C:\\TEMP\\FILE1.TXT"},
      {"   name.txt   ", "name.txt"},
      {" my file  name ", "my file  name"},
      {"  \" quoted, name \"  ", " quoted, name "},
      {"\"open  ", "open  "},
      {"a\"b\"c", "a\"b\"c"},
      {",a", std::nullopt},
      {"a,", std::nullopt},
      {"a,b", std::nullopt},
      {"\"a,b\"", "a,b"},
      {"\"a\",b", std::nullopt},
      {"\"a\" x", std::nullopt},
      {"", ""},
      {"     ", ""},
      {"\t\n x", "x"},
      {"x\t", "x\t"},  // only blanks are cut at the end
  };
  // The failure message puts the reply between quotes, so that blanks at its ends can be seen.
  for (const Case& c : cases)
    EXPECT_EQ(parseStringReply(c.reply), c.value) << '"' << c.reply << '"';
}

struct EditCase {
  const char* name;
  int startCol;
  std::vector<Step> steps;  // Enter is added at the end
  std::string reply;
  CursorPos cursor;  // where Enter left it; the editor starts on row 5
  // Expected text without the blanks at the row's end, so "" means a blank row; blanks at the left
  // are kept and must be spelt out.
  std::string row5, row6;
  int bells;
};

// Filler for replies near the limit of 255 bytes.
std::string a(std::size_t n) {
  return std::string(n, 'a');
}

// Positions follow from rows of 80 cells: 255 bytes from row 5, column 1 fill three rows and 15
// cells, so the cursor ends at row 8, column 16. The burst of 256 shows the grouping: 15 groups of
// 16 make 240, and the last group would make 256, so it is dropped whole with one bell. Tab goes
// to the next multiple of 8 in the reply, from position 3 to 8 and from 8 to 16. Backspace at the
// reply's start deletes the byte under the cursor.
std::vector<EditCase> editCases() {
  const std::string s70(70, ' ');
  // clang-format off
  return {
      {"typing", 1, {"C:\\TEMP\\FILE1.TXT"},
       "C:\\TEMP\\FILE1.TXT", {5, 18}, "C:\\TEMP\\FILE1.TXT", "", 0},
      {"full reply refuses one more", 1, {a(255), kEnd, "x"},
       a(255), {8, 16}, a(80), a(80), 1},
      {"full reply refuses an insert", 1, {a(255), kHome, kIns, "x"},
       a(255), {5, 1}, a(80), a(80), 1},
      {"full reply refuses a Tab in insert mode", 1, {a(255), kHome, kIns, kTab},
       a(255), {5, 1}, a(80), a(80), 1},
      {"full reply refuses a Right at its end", 1, {a(255), kRight},
       a(255), {8, 16}, a(80), a(80), 1},
      {"full reply still takes overwriting", 1, {a(255), kHome, "yz"},
       "yz" + a(253), {5, 3}, "yz" + a(78), a(80), 0},
      {"a group that partly fits is dropped whole", 1, {a(250), kEnd, "bcdefg"},
       a(250), {8, 11}, a(80), a(80), 1},
      {"a burst is gathered in groups of 16", 1, {a(256)},
       a(240), {8, 1}, a(80), a(80), 1},
      {"Tab at position 3", 1, {"abc", kTab, "d"},
       "abc     d", {5, 10}, "abc     d", "", 0},
      {"Tab at position 8", 1, {"abcdefgh", kTab, "x"},
       "abcdefgh        x", {5, 18}, "abcdefgh        x", "", 0},
      {"Backspace at 0", 1, {"abc", kHome, kBackspace},
       "bc", {5, 1}, "bc", "", 0},
      {"Backspace closes up", 1, {"abcd", kLeft, kLeft, kBackspace},
       "acd", {5, 2}, "acd", "", 0},
      {"Delete, and Delete at the end", 1, {"abc", kHome, kDel, kEnd, kDel},
       "bc", {5, 3}, "bc", "", 0},
      {"insert, then Left switches it off", 1, {"abc", kLeft, kLeft, kIns, "X", kLeft, "Y"},
       "aYbc", {5, 3}, "aYbc", "", 0},
      {"Backspace keeps insert mode", 1, {"abc", kHome, kIns, kBackspace, "X"},
       "Xbc", {5, 2}, "Xbc", "", 0},
      {"Delete keeps insert mode", 1, {"abc", kHome, kIns, kDel, "X"},
       "Xbc", {5, 2}, "Xbc", "", 0},
      {"Tab keeps insert mode", 1, {"abc", kHome, kIns, kTab, "X"},
       "        Xabc", {5, 10}, "        Xabc", "", 0},
      {"Ctrl-T keeps insert mode", 1, {"abc", kHome, kIns, ctrl('T'), "X"},
       "Xabc", {5, 2}, "Xabc", "", 0},
      {"Ctrl-J switches insert mode off", 1, {"abc", kHome, kIns, ctrl('J'), "X"},
       "Xbc", {5, 2}, "Xbc", "", 0},
      {"Ctrl-R toggles insert mode", 1, {"abc", kHome, ctrl('R'), "X"},
       "Xabc", {5, 2}, "Xabc", "", 0},
      {"Esc blanks every used cell", 75, {"0123456789", kLeft, kLeft, kEsc},
       "", {5, 75}, "", "", 0},
      {"Ctrl-U erases too, then typing starts afresh", 1, {"abc", ctrl('U'), "d"},
       "d", {5, 2}, "d", "", 0},
      {"Erase to end", 1, {"abcdef", kLeft, kLeft, kLeft, ctrl('E')},
       "abc", {5, 4}, "abc", "", 0},
      {"Right rewrites; at the end, a blank", 1, {"abc", kHome, kRight, "X", kEnd, kRight, "d"},
       "aXc d", {5, 6}, "aXc d", "", 0},
      // Right's blank and the keys after it are one group, dropped together.
      {"Right at the end joins the group", 1, {a(251), kEnd, kRight, "abcd"},
       a(251), {8, 12}, a(80), a(80), 1},
      {"Word right", 1, {"ab, cd..ef", kHome, kCtrlRight, kCtrlRight, "X"},
       "ab, cd..Xf", {5, 10}, "ab, cd..Xf", "", 0},
      {"Word right to the end", 1, {"ab, cd", kHome, kCtrlRight, ctrl('F')},
       "ab, cd", {5, 7}, "ab, cd", "", 0},
      {"Word left", 1, {"ab, cd..ef", kCtrlLeft, ctrl('B'), "X"},
       "ab, Xd..ef", {5, 6}, "ab, Xd..ef", "", 0},
      {"Word left to the start", 1, {"  ab", kCtrlLeft, kCtrlLeft, "X"},
       "X ab", {5, 2}, "X ab", "", 0},
      {"F1 is silent", 1, {"ab", kF1, "c"},
       "abc", {5, 4}, "abc", "", 0},
      {"Up, Down, PgUp and Ctrl-G ring", 1, {"ab", kUp, kDown, kPgUp, ctrl('G'), "c"},
       "abc", {5, 4}, "abc", "", 4},
      // F1 puts the group in, a key passed over does not: the 5 bytes fit alone, not with "fg".
      {"F1 puts the group in", 1, {a(250), kEnd, "abcde", kF1, "fg"},
       a(250) + "abcde", {8, 16}, a(80), a(80), 1},
      {"a key passed over leaves the group", 1, {a(250), kEnd, "abcde", kCtrlUp, "fg"},
       a(250), {8, 11}, a(80), a(80), 1},
      {"a reply ending in column 80", 71, {"0123456789"},
       "0123456789", {6, 1}, s70 + "0123456789", "", 0},
      {"Left from column 1 goes up a row", 71, {"0123456789AB", kLeft, kLeft, kLeft, "x"},
       "012345678xAB", {6, 1}, s70 + "012345678x", "AB", 0},
      {"Backspace across the row edge", 75, {"0123456789", kHome, kBackspace},
       "123456789", {5, 75}, std::string(74, ' ') + "123456", "789", 0},
  };
  // clang-format on
}

TEST(EditReply, Keys) {
  // Each case gets a new Fixture, so neither cells nor bells carry over from the one before.
  for (const EditCase& c : editCases()) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.screen.moveCursor(5, c.startCol);
    ScriptedKeys keys = script(c.steps);
    keys.add(kEnter);
    EXPECT_EQ(editReply(f.screen, keys), c.reply);
    EXPECT_EQ(f.screen.cursorPosition(), c.cursor);
    EXPECT_EQ(rowText(f.screen, 5), c.row5);
    EXPECT_EQ(rowText(f.screen, 6), c.row6);
    EXPECT_EQ(f.sink.bells, c.bells);
    // The cursor mark is shown while the editor waits and must be off again once it returns.
    EXPECT_FALSE(f.screen.frame().cursorShown);
    // Nothing left in the queue proves that no earlier key of the script ended the reply.
    EXPECT_EQ(keys.left(), 0u);
  }
}

// Records the cursor mark each time the editor waits.
class WatchedKeys : public ScriptedKeys {
 public:
  WatchedKeys(const Screen& screen, std::vector<Key> keys)
      : ScriptedKeys(std::move(keys)), screen_(screen) {}
  // The mark is taken before the key is handed out, so it shows the state that the keys before
  // this one left. The first mark therefore belongs to the wait before any key.
  Key waitKey() override {
    const Frame& f = screen_.frame();
    // '-' is a hidden cursor, 'B' the block of insert mode and 'U' the other shape, for
    // overwriting.
    marks.push_back(!f.cursorShown ? '-' : f.shape == CursorShape::block ? 'B' : 'U');
    return ScriptedKeys::waitKey();
  }
  std::string marks;

 private:
  // A reference, so that each wait sees the screen as it is then; the screen must outlive the
  // keys.
  const Screen& screen_;
};

TEST(EditReply, CursorMarkShowsTheModeWhileWaiting) {
  Fixture f;
  WatchedKeys keys(f.screen, {Key::character('a'), kIns, Key::character('b'), kLeft, kEnter});
  EXPECT_EQ(editReply(f.screen, keys), "ab");
  // One mark for each of the five waits: before a and before Ins it is U, before b and before Left
  // it is B, and before Enter it is U again because Left ended insert mode.
  EXPECT_EQ(keys.marks, "UUBBU");
  EXPECT_FALSE(f.screen.frame().cursorShown);
}

// The cursor mark at the wait after each key tells whether the key switched insert mode off.
TEST(EditReply, MovesErasuresAndCtrlJSwitchInsertModeOff) {
  struct Case {
    const char* label;
    Key key;
    char mark;  // at the next wait: B insert mode still on, U off
  };
  const Case cases[] = {
      {"Left", kLeft, 'U'},
      {"Right", kRight, 'U'},
      {"Home", kHome, 'U'},
      {"End", kEnd, 'U'},
      {"Ctrl-Left", kCtrlLeft, 'U'},
      {"Ctrl-Right", kCtrlRight, 'U'},
      {"Ctrl-End", Key::extended(ext::kCtrlEnd), 'U'},
      {"Esc", kEsc, 'U'},
      {"Ctrl-B", ctrl('B'), 'U'},
      {"Ctrl-E", ctrl('E'), 'U'},
      {"Ctrl-F", ctrl('F'), 'U'},
      {"Ctrl-J", ctrl('J'), 'U'},
      {"Ctrl-K", ctrl('K'), 'U'},
      {"Ctrl-N", ctrl('N'), 'U'},
      {"Ctrl-U", ctrl('U'), 'U'},
      {"28", Key::character(28), 'U'},
      {"29", Key::character(29), 'U'},
      {"Backspace", kBackspace, 'B'},
      {"Del", kDel, 'B'},
      {"Tab", kTab, 'B'},
      {"Ctrl-T", ctrl('T'), 'B'},
      {"Ctrl-G", ctrl('G'), 'B'},
      {"Up", kUp, 'B'},
      {"F1", kF1, 'B'},
      {"Alt-Q", Key::extended(ext::kAltLetter['q' - 'a']), 'B'},
      {"a key passed over", kCtrlUp, 'B'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    // Left comes before Ins because it would switch insert mode off again. It also puts the cursor
    // on b, with a byte on its left, so that moves and erasures in both directions have something
    // to act on.
    WatchedKeys keys(f.screen,
                     {Key::character('a'), Key::character('b'), kLeft, kIns, c.key, kEnter});
    editReply(f.screen, keys);
    // Six keys make six waits. This must stop the test when it fails, since the next lines index
    // the marks.
    ASSERT_EQ(keys.marks.size(), 6u);
    // The wait for the key under test: insert mode must be on here, or a U at the next wait would
    // prove nothing.
    EXPECT_EQ(keys.marks[4], 'B');
    EXPECT_EQ(keys.marks[5], c.mark);
  }
}

TEST(EditReply, PaintsNothingOutsideTheReply) {
  Fixture f;
  f.screen.moveCursor(5, 1);
  f.screen.write(std::string(80, '#'));
  f.screen.moveCursor(5, 11);
  ScriptedKeys keys = script({"abcdef", kHome, kDel, kEnd, kBackspace, kEsc, "x", kEnter});
  EXPECT_EQ(editReply(f.screen, keys), "x");
  // The reply once covered columns 11 to 16. After the erasures x stands in column 11 and the five
  // cells behind it are blank, while the 10 marks before and the 64 after are untouched: 10 + 6 +
  // 64 = 80.
  EXPECT_EQ(rowText(f.screen, 5), std::string(10, '#') + "x     " + std::string(64, '#'));
}

TEST(EditReply, BreakLeavesTheCursorBehindTheText) {
  // Ctrl-C as a character and the separate break key must end the editor alike.
  for (Key brk : {ctrl('C'), Key::breakKey()}) {
    Fixture f;
    f.screen.moveCursor(5, 78);
    ScriptedKeys keys = script({"abcd", kHome, "x", brk, "never"});
    const auto end = raisedBy([&] { editReply(f.screen, keys); });
    ASSERT_TRUE(end) << "no break";
    EXPECT_EQ(end->reason, EndReason::breakKey);
    // From column 78, abc fills row 5 and d is on row 6. The break comes with the cursor on b, yet
    // it is left behind d, so that later output does not overwrite the reply.
    EXPECT_EQ(f.screen.cursorPosition(), (CursorPos{6, 2}));
    EXPECT_EQ(rowText(f.screen, 5), std::string(77, ' ') + "xbc");
    EXPECT_EQ(rowText(f.screen, 6), "d");
    // The five letters of "never" stay unread: the break takes effect at once.
    EXPECT_EQ(keys.left(), 5u);
  }
}

TEST(EditReply, EndOfInputRaises62AtTheCallSite) {
  Fixture f;
  ScriptedKeys keys = script({"abc", kHome, "xy"});
  // Passed on explicitly so that the error can be compared with a known place.
  const CallSite site = CallSite::current();
  const auto end = raisedBy([&] { editReply(f.screen, keys, site); });
  ASSERT_TRUE(end) << "no failure";
  EXPECT_EQ(end->reason, EndReason::failure);
  EXPECT_EQ(end->failure.number, 62);
  EXPECT_EQ(end->failure.callPoint, callPointOf(site));
  EXPECT_EQ(rowText(f.screen, 1), "xyc");
  // The input ends with the cursor on c, in column 3; as with a break, it is moved behind the
  // text.
  EXPECT_EQ(f.screen.cursorPosition(), (CursorPos{1, 4}));
}

TEST(ReadTypedLine, LineEndFromTheCellOfEnter) {
  struct Case {
    const char* name;
    std::size_t length;
    bool home;  // Enter pressed at the reply's start
    CursorPos after;
  };
  // The prompt with "? " is 34 cells: the reply starts in column 35.
  const std::string prompt = "EXACT name of file #1 to compare";
  // Enter goes to the row below the cursor, not below the reply. 46 bytes fill columns 35 to 80,
  // so the cursor already waits at row 11, column 1 and ends on row 12. With 50 bytes and Home it
  // is still on row 10, so it ends on row 11, where the reply's last four bytes stand.
  const Case cases[] = {
      {"last byte in column 80", 46, false, {12, 1}},
      {"Enter on the second row", 50, false, {12, 1}},
      {"Enter on the first row of two", 50, true, {11, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.screen.moveCursor(10, 1);
    ScriptedKeys keys = script({std::string(c.length, 'n')});
    if (c.home) keys.add(kHome);
    keys.add(kEnter);
    EXPECT_EQ(readTypedLine(f.screen, keys, prompt), std::string(c.length, 'n'));
    EXPECT_EQ(f.screen.cursorPosition(), c.after);
    EXPECT_EQ(rowText(f.screen, 10).substr(0, 35), prompt + "? n");
  }
}

TEST(ReadTypedLine, PromptEndingInColumn80PutsTheReplyOnTheNextRow) {
  Fixture f;
  f.screen.moveCursor(3, 1);
  ScriptedKeys keys = script({"x", kEnter});
  EXPECT_EQ(readTypedLine(f.screen, keys, std::string(78, 'p')), "x");
  // The blank of "? " falls in column 80 and is not part of the row text.
  EXPECT_EQ(rowText(f.screen, 3), std::string(78, 'p') + "?");
  EXPECT_EQ(rowText(f.screen, 4), "x");
  EXPECT_EQ(f.screen.cursorPosition(), (CursorPos{5, 1}));
}

TEST(ReadTypedLine, ScrollsWithTheReplyOnTheBottomRow) {
  Fixture f;
  f.screen.moveCursor(23, 1);
  f.screen.write("above");
  f.screen.moveCursor(24, 1);
  // 80 bytes from column 7 wrap once; the first byte is then changed on the row it moved to.
  ScriptedKeys keys = script({std::string(80, 'r'), kHome, "F", kEnd, kEnter});
  EXPECT_EQ(readTypedLine(f.screen, keys, "Name"), "F" + std::string(79, 'r'));
  // Two scrolls moved this up from row 23: one when the reply wrapped, one at Enter on the bottom
  // row.
  EXPECT_EQ(rowText(f.screen, 21), "above");
  // "Name? " takes 6 cells, so 74 of the 80 bytes fit on this row and 6 go to the next. Home had
  // to find the row after the scroll, or F would have landed one row too low.
  EXPECT_EQ(rowText(f.screen, 22), "Name? F" + std::string(73, 'r'));
  EXPECT_EQ(rowText(f.screen, 23), std::string(6, 'r'));
  EXPECT_EQ(rowText(f.screen, 24), "");
  EXPECT_EQ(f.screen.cursorPosition(), (CursorPos{24, 1}));
}

TEST(ReadTypedLine, RedoFromStart) {
  Fixture f;
  f.screen.moveCursor(8, 1);
  f.screen.write("left as it was");
  f.screen.moveCursor(7, 1);
  // The second attempt starts empty and in overwrite mode although the first ended in insert.
  ScriptedKeys keys = script({kIns, "a,b", kEnter, "xy", kHome, "z", kEnter});
  // Insert mode carried over from the first attempt would give "zxy" here.
  EXPECT_EQ(readTypedLine(f.screen, keys, "Name"), "zy");
  EXPECT_EQ(rowText(f.screen, 7), "Name? a,b");
  // The refused reply ended on row 7 and the message stands on row 9; the row between is passed
  // over without being cleared.
  EXPECT_EQ(rowText(f.screen, 8), "left as it was");
  EXPECT_EQ(rowText(f.screen, 9), "Redo from start");
  EXPECT_EQ(rowText(f.screen, 10), "Name? zy");
  EXPECT_EQ(f.screen.cursorPosition(), (CursorPos{11, 1}));
  EXPECT_FALSE(f.screen.frame().cursorShown);
}

// A redirected standard input gives every byte as a character key: the control bytes act by
// their rows, so a CR LF line answers one question and its LF is passed over at the next.
TEST(ReadTypedLine, BytesFromARedirectedInput) {
  {
    Fixture f;
    // In the second line Esc erases "tw" and character 8 deletes the t, so "two" starts from an
    // empty reply.
    ScriptedKeys keys = script({"one\r\ntw\x1bt\x08two\r\n"});
    EXPECT_EQ(readTypedLine(f.screen, keys, "First"), "one");
    EXPECT_EQ(readTypedLine(f.screen, keys, "Second"), "two");
    // The LF behind the second CR is still unread, since Enter ends the reply at once.
    EXPECT_EQ(keys.left(), 1u);
  }
  {
    Fixture f;
    ScriptedKeys keys = script({"one\ntwo\n"});
    // Character 10 does not end a reply, so both words run together until the input is used up and
    // error 62 is raised.
    EXPECT_EQ(raised([&] { readTypedLine(f.screen, keys, "First"); }), 62)
        << "the question finished";
    EXPECT_EQ(rowText(f.screen, 1), "First? onetwo");
  }
}

}  // namespace
}  // namespace lofra
