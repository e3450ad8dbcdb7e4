// Replies typed with the keys a real terminal sends, as they reach the confirmation screen.
#include <gtest/gtest.h>

#include "pty_session.h"
#include "run_steps.h"

namespace lofra::e2e {
namespace {

constexpr std::string_view kLeft = "\x1b[D", kRight = "\x1b[C", kHome = "\x1b[H", kEnd = "\x1b[F";
constexpr std::string_view kIns = "\x1b[2~", kDel = "\x1b[3~", kBackspace = "\x7f";
constexpr std::string_view kCtrlLeft = "\x1b[1;5D", kCtrlRight = "\x1b[1;5C";

std::string keys(std::initializer_list<std::string_view> parts) {
  std::string all;
  for (auto part : parts) all += part;
  return all;
}

TEST(TypedLine, EditedReplyReachesTheConfirmationScreen) {
  struct Case {
    const char* what;
    std::string typed;
    std::string name;
  };
  const Case cases[] = {
      {"plain", "C:\\TEMP\\FILE1.TXT", "C:\\TEMP\\FILE1.TXT"},
      {"Left, then overwrite", keys({"abd", kLeft, "c"}), "abc"},
      {"Backspace", keys({"abx", kBackspace, "c"}), "abc"},
      {"Home, Ins, insert", keys({"bc", kHome, kIns, "a"}), "abc"},
      {"insert inside, End", keys({"ac", kLeft, kIns, "b", kEnd, "d"}), "abcd"},
      {"Del", keys({"axbc", kHome, kRight, kDel}), "abc"},
      {"Ctrl-Left", keys({"foo bar", kCtrlLeft, "X"}), "foo Xar"},
      {"Ctrl-Right", keys({"foo bar", kHome, kCtrlRight, "X"}), "foo Xar"},
      {"blanks around", "  x y  ", "x y"},
      // Ctrl-A, Ctrl-S, Ctrl-Q, Ctrl-V and Ctrl-Z are characters: only raw mode lets them through,
      // and the screen shows their code page 437 symbols.
      // A terminal's answer to some other program's query, arriving while the name is typed.
      {"strings from the terminal", "ab\x1b]10;rgb:ffff/ffff/ffff\x07\x1bP1$r0m\x1b\\c", "abc"},
      {"control characters",
       "a\x01\x13\x11\x16\x1a"
       "b",
       "a\x01\x13\x11\x16\x1a"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    PtySession session(dir);
    ASSERT_TRUE(reachConfirmation(session, c.typed, "f2")) << session.dump();
    EXPECT_EQ(session.text(8), "Compare " + c.name + " to f2.") << session.dump();
  }
}

// A lone Esc erases the reply: the emulator must not take it for the start of a sequence.
TEST(TypedLine, EscErasesTheReplyOnScreen) {
  ScratchDir dir;
  PtySession session(dir);
  ASSERT_TRUE(reachFirstPrompt(session)) << session.dump();
  session.send("junk");
  ASSERT_TRUE(session.waitForText(15, std::string(kFirstPrompt) + "junk")) << session.dump();
  session.send("\x1b");
  ASSERT_TRUE(session.waitForText(15, kFirstPrompt)) << session.dump();
  EXPECT_EQ(session.cursor(), (Cell{15, 35}));
  session.send("ok\r");
  ASSERT_TRUE(session.waitForText(18, kSecondPrompt)) << session.dump();
  session.send("f2\r");
  ASSERT_TRUE(session.waitForText(10, kConfirmQuestion)) << session.dump();
  EXPECT_EQ(session.text(8), "Compare ok to f2.");
}

// ESCDELAY sets how long a lone ESC waits for the rest of a sequence: given a wait longer than
// any test, ESC and the key after it are one Alt key, which does not erase the reply.
TEST(TypedLine, EscDelayFromTheEnvironment) {
  ScratchDir dir;
  PtyOptions options;
  options.env = {"ESCDELAY=600000"};
  PtySession session(dir, options);
  ASSERT_TRUE(reachFirstPrompt(session)) << session.dump();
  session.send("ab\x1b");
  ASSERT_TRUE(session.waitForText(15, std::string(kFirstPrompt) + "ab")) << session.dump();
  // Longer than the usual wait, so that a program that ignores ESCDELAY has taken the Esc key.
  ASSERT_TRUE(session.stillRunningAfter(std::chrono::milliseconds(300)));
  session.send("x\r");
  ASSERT_TRUE(session.waitForText(18, kSecondPrompt)) << session.dump();
  session.send("f2\r");
  ASSERT_TRUE(session.waitForText(10, kConfirmQuestion)) << session.dump();
  EXPECT_EQ(session.text(8), "Compare ab to f2.");
}

}  // namespace
}  // namespace lofra::e2e
