#include "console/drawn_output.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "testing/manual_clock.h"
#include "testing/pseudo_terminal.h"
#include "testing/terminal_replay.h"

namespace lofra {
namespace {

// A pseudo-terminal whose far side the test reads.
class Pty : public testing::PseudoTerminal {
 public:
  void resize(int cols, int rows) const {
    setSize(cols, rows);
    ::raise(SIGWINCH);
  }
  // What was written up to the end of the frame that holds want.
  std::string drainUntil(std::string_view want) const {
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

TEST(DrawnOutput, DrawsTheScreenAndRepaintsAfterAResizeOrAStop) {
  Pty pty;
  ASSERT_GE(pty.slave(), 0);
  Tty terminal;
  ASSERT_TRUE(terminal.start(pty.slave(), pty.slave(), Display::restoreSequence()));
  testing::ManualClock clock;
  Display display([&terminal](std::string_view b) { terminal.write(b); });
  DrawnOutput output(terminal, display, clock);
  Screen screen(output);

  screen.clear();
  screen.write("Hello", true);
  screen.present();
  std::string got = pty.drainUntil("Hello");
  EXPECT_TRUE(has(got, kClear));

  pty.resize(79, 30);
  clock.ms += 100;
  screen.write("while narrow");
  got = pty.drainUntil("lofra needs 80 x 24; this is 79 x 30");
  EXPECT_FALSE(has(got, "while narrow"));

  pty.resize(80, 24);
  screen.present();
  got = pty.drainUntil("while narrow");
  EXPECT_TRUE(has(got, kClear) && has(got, "Hello"));

  ::raise(SIGCONT);
  screen.present();
  got = pty.drainUntil("Hello");
  EXPECT_TRUE(has(got, kClear)) << "repainted after a return from a stop";

  clock.ms += 16;  // a bell once the last frame is old enough sounds at once
  screen.bell();
  EXPECT_EQ(pty.drainUntil("\a"), "\a");
  output.finish(screen.frame());
  got = pty.drainUntil("\x1b[?7h");
  EXPECT_TRUE(has(got, "\x1b[?25h"));
}

// When frames and bells go out. The Tty is not started: it answers 80 x 25 and sends no
// signal. Each write of the Display is kept, and replayed by a strict model of the terminal.
struct Paced {
  testing::ManualClock clock{1000};
  std::vector<std::string> writes;
  Tty terminal;
  Display display{[this](std::string_view s) { writes.emplace_back(s); }};
  DrawnOutput output{terminal, display, clock};
  testing::TerminalReplay term{80, 25, [](const std::string& what) { ADD_FAILURE() << what; }};

  // Replays the writes not yet replayed; ringing: a BEL may follow a frame.
  void replay(bool ringing = false) {
    for (; replayed < writes.size(); ++replayed) term.feedWrite(writes[replayed], ringing);
  }
  std::size_t replayed = 0;
};

Frame textFrame() {
  Frame f;
  f.cells.fill(' ');
  for (int c = 1; c <= 19; ++c)
    f.at(1, c) = static_cast<std::uint8_t>("Comparing two files"[c - 1]);
  return f;
}

TEST(DrawnOutput, FramesCoalesceWithinSixteenMilliseconds) {
  Paced p;
  Frame f = textFrame();
  p.output.changed(f);
  EXPECT_EQ(p.writes.size(), 1U);
  for (int i = 0; i < 160; ++i) {
    f.at(10, 1 + i % 80) = static_cast<std::uint8_t>('a' + i % 26);
    if (i % 10 == 0) ++p.clock.ms;
    p.output.changed(f);
  }
  EXPECT_EQ(p.writes.size(), 2U) << "one frame at 16 ms";
  p.clock.ms += 100;
  p.output.changed(f);
  p.output.present(f);
  EXPECT_EQ(p.writes.size(), 3U) << "an unchanged frame sends nothing";
  p.replay();
  EXPECT_EQ(p.term.differenceFrom(f), "");
}

TEST(DrawnOutput, BellFollowsTheFrameInOneWrite) {
  Paced p;
  const Frame f = textFrame();
  p.output.bell(f, false);
  ASSERT_EQ(p.writes.size(), 1U);
  EXPECT_TRUE(p.writes[0].ends_with("\x1b[?2026l\a"));
  p.replay(true);
  EXPECT_EQ(p.term.bells(), 1);
  EXPECT_EQ(p.term.differenceFrom(f), "");
}

// A pass over lines full of BEL rings far more often than frames go out: the bells rung while a
// frame is held back sound once, with that frame, whichever way it goes out.
TEST(DrawnOutput, BellsWithinAFrameSoundOnce) {
  enum class Out { due, beforeAWait, atTheEnd };
  for (const Out out : {Out::due, Out::beforeAWait, Out::atTheEnd}) {
    SCOPED_TRACE(static_cast<int>(out));
    Paced p;
    Frame f = textFrame();
    p.output.bell(f, false);
    EXPECT_EQ(p.writes.size(), 1U) << "the first bell sounds at once";
    p.replay(true);
    for (int i = 0; i < 1000; ++i) {
      f.at(9, 1 + i % 80) = static_cast<std::uint8_t>('a' + i % 26);
      p.output.bell(f, true);
      p.output.changed(f);
    }
    EXPECT_EQ(p.writes.size(), 1U) << "nothing while the frame is held back";
    p.clock.ms += 16;
    if (out == Out::due) p.output.changed(f);
    if (out == Out::beforeAWait) p.output.present(f);
    if (out == Out::atTheEnd) p.output.finish(f);
    ASSERT_EQ(p.writes.size(), 2U);
    EXPECT_EQ(std::count(p.writes[1].begin(), p.writes[1].end(), '\a'), 1);
    p.replay(true);
    EXPECT_EQ(p.term.bells(), 2);
    EXPECT_EQ(p.term.differenceFrom(f), "");
  }
}

}  // namespace
}  // namespace lofra
