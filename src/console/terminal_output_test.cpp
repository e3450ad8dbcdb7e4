/*
 * Drives a Screen through TerminalOutput, Display and Terminal into a pseudo-terminal and checks
 * the bytes that reach its far side. The steps build on one another, and each drains its output
 * before the next, so that old bytes cannot satisfy a later check.
 */
#include "console/terminal_output.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <string_view>

#include "testing/pseudo_terminal.h"

namespace lofra {
namespace {

// A pseudo-terminal whose far side the test reads.
class Pty : public testing::PseudoTerminal {
 public:
  // The size is set before the signal, so whoever takes the resize flag reads the new size.
  void resize(int cols, int rows) const {
    setSize(cols, rows);
    ::raise(SIGWINCH);
  }
  // What was written up to the end of the frame that holds want.
  std::string drainUntil(std::string_view want) const {
    // Finding want is not enough: stopping inside a frame would leave its tail to the next drain.
    return readUntil([want](const std::string& got) {
      return got.find(want) != std::string::npos &&
             (got.ends_with("\x1b[?2026l") || got.ends_with("\a"));
    });
  }
};

bool has(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

constexpr std::string_view kClear = "\x1b[2J";  // ED 2

TEST(TerminalOutput, DrawsTheScreenAndRepaintsAfterAResizeOrAStop) {
  Pty pty;
  ASSERT_GE(pty.slave(), 0);
  Terminal terminal;
  // Started before the output is built, because TerminalOutput's constructor reads the terminal's
  // size.
  ASSERT_TRUE(terminal.start(pty.slave(), pty.slave(), Display::restoreSequence()));
  std::int64_t clock = 0;
  Display display([&terminal](std::string_view b) { terminal.write(b); },
                  [&clock] { return clock; });
  TerminalOutput output(terminal, display);
  Screen screen(output);

  screen.clear();
  screen.write("Hello", true);
  screen.present();
  std::string got = pty.drainUntil("Hello");
  EXPECT_TRUE(has(got, kClear));

  // One column short of 80 with rows to spare, so the width alone brings the notice.
  pty.resize(79, 30);
  clock += 100;
  screen.write("while narrow");
  got = pty.drainUntil("lofra needs 80 x 24; this is 79 x 30");
  EXPECT_FALSE(has(got, "while narrow"));

  pty.resize(80, 24);
  // present() draws without waiting for a frame to be due; the text written while narrow must have
  // been kept.
  screen.present();
  got = pty.drainUntil("while narrow");
  EXPECT_TRUE(has(got, kClear) && has(got, "Hello"));

  ::raise(SIGCONT);
  // Nothing was written since the last frame, so only the repaint can bring Hello again.
  screen.present();
  got = pty.drainUntil("Hello");
  EXPECT_TRUE(has(got, kClear)) << "repainted after a return from a stop";

  clock += 16;  // a bell once the last frame is old enough sounds at once
  screen.bell();
  EXPECT_EQ(pty.drainUntil("\a"), "\a");
  output.finish(screen.frame());
  got = pty.drainUntil("\x1b[?7h");
  EXPECT_TRUE(has(got, "\x1b[?25h"));
}

}  // namespace
}  // namespace lofra
