// A terminal that cannot place the cursor: the screens go to it as to a redirected standard
// output, with no escape sequence at all, while its keys are read as typed and its settings are
// set raw and put back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code_points.h"
#include "pty_session.h"
#include "run_finish.h"
#include "run_steps.h"

namespace lofra::e2e {
namespace {

// TERM dumb, empty, unset, and a type whose entry has no cursor addressing.
constexpr const char* kTermsWithoutEscapes[] = {"TERM=dumb", "TERM=", "TERM", "TERM=glasstty"};

// The program on a terminal of that type, every byte it sends kept.
PtyOptions withoutEscapes(const char* term) {
  PtyOptions options;
  options.env = {term};
  options.keepRaw = true;
  return options;
}

TEST(DumbTerminal, AWholeRunSendsNoEscapeSequence) {
  for (const char* term : kTermsWithoutEscapes) {
    SCOPED_TRACE(term);
    ScratchDir dir;
    putSmallFiles(dir);
    PtySession session(dir, withoutEscapes(term));
    ASSERT_TRUE(session.waitForRaw(kFirstPrompt)) << ::testing::PrintToString(session.raw());
    const termios running = session.termiosNow();
    EXPECT_EQ(running.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(running.c_oflag & OPOST, 0u);
    // Backspace as the terminal sends it still edits the reply.
    session.send("f1x\x7f\r");
    ASSERT_TRUE(session.waitForRaw(kSecondPrompt)) << ::testing::PrintToString(session.raw());
    session.send("f2\r");
    ASSERT_TRUE(session.waitForRaw("Compare f1 to f2.\r\n"))
        << ::testing::PrintToString(session.raw());
    session.send("c");
    ASSERT_TRUE(session.waitForRaw(kDone)) << ::testing::PrintToString(session.raw());
    session.send("x");
    const auto status = session.waitExit();
    ASSERT_TRUE(status) << ::testing::PrintToString(session.raw());
    EXPECT_EQ(*status, ExitStatus::exited(0));
    EXPECT_EQ(session.raw().find('\x1b'), std::string::npos)
        << ::testing::PrintToString(session.raw());
    EXPECT_NE(session.raw().find(kClosing), std::string::npos);
    EXPECT_EQ(dir.read("Lofra.lst"), "cherry\r\n");
    EXPECT_EQ(termiosDifferences(session.termiosAtStart(), session.termiosNow()), "");
  }
}

// Whatever reached the terminal that it could act on: bytes that are not UTF-8, ESC, another C0
// byte than CR, LF, tab and bell, DEL, or a C1 code point. Decoded, since the continuation
// bytes of a glyph may be 0x9B.
std::vector<std::string> controlsSent(std::string_view raw) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < raw.size();) {
    auto [cp, length] = codePoint(raw.substr(at));
    const bool kept = cp == '\r' || cp == '\n' || cp == '\t' || cp == '\a';
    if (length == 0 || (cp < 0x20 && !kept) || (cp >= 0x7f && cp <= 0x9f)) {
      found.push_back("byte " + std::to_string(at) + ": " +
                      ::testing::PrintToString(std::string(raw.substr(at, 16))));
    }
    at += length == 0 ? 1 : length;
  }
  return found;
}

// Lines of file #2 that hold terminal controls, and a typed name with some: the terminal gets
// them as glyphs, while the output file keeps the data's bytes.
TEST(DumbTerminal, TheDataReachesItAsGlyphs) {
  const std::string esc = utf8(U'\u2190');
  // The lines behind "Searching for: " (the stream may put a line end between) and in the
  // verdicts, and the echo of the name and its confirmation.
  const std::vector<std::string> shown = {
      "x" + esc + "]0;TITLE\a",
      "x" + esc + "[2J",
      "x" + utf8(U'\u00A2') + "2J",
      "x" + esc + "p$q\"p" + esc + "\\ is not matched!",
      "x" + utf8(U'\u263A') + utf8(U'\u25D8') + "\t" + utf8(U'\u2642') + utf8(U'\u2640') +
          utf8(U'\u221F') + utf8(U'\u2302'),
      std::string(kSecondPrompt) + "f2" + utf8(U'\u00A2'),
      "Compare f1 to f2" + utf8(U'\u00A2') + ".",
  };
  std::string output;
  for (const std::string& line : controlLines()) (output += lowered(line)) += "\r\n";
  for (const char* term : kTermsWithoutEscapes) {
    SCOPED_TRACE(term);
    ScratchDir dir;
    putControlFiles(dir);
    PtySession session(dir, withoutEscapes(term));
    ASSERT_TRUE(session.waitForRaw(kFirstPrompt)) << ::testing::PrintToString(session.raw());
    session.send("f1\r");
    ASSERT_TRUE(session.waitForRaw(kSecondPrompt)) << ::testing::PrintToString(session.raw());
    session.send(kControlName + "\r");
    ASSERT_TRUE(session.waitForRaw(kConfirmQuestion)) << ::testing::PrintToString(session.raw());
    session.send("c");
    ASSERT_TRUE(session.waitForRaw(kDone)) << ::testing::PrintToString(session.raw());
    session.send("x");
    const auto status = session.waitExit();
    ASSERT_TRUE(status) << ::testing::PrintToString(session.raw());
    EXPECT_EQ(*status, ExitStatus::exited(0));
    const std::vector<std::string> controls = controlsSent(session.raw());
    EXPECT_TRUE(controls.empty()) << controls.size() << " controls sent, the first at "
                                  << controls.front();
    for (const std::string& text : shown) {
      EXPECT_NE(session.raw().find(text), std::string::npos) << ::testing::PrintToString(text);
    }
    EXPECT_EQ(dir.read("Lofra.lst"), output);
  }
}

}  // namespace
}  // namespace lofra::e2e
