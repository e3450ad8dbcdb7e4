// The terminal output over a run of random frames, bells, sizes and clock steps: its pacing
// decides when, the Display's composer what. What goes out is replayed by the strict model of a
// terminal that knows only the Display's own sequences: whatever it was sent, the terminal must
// then show the frame, and nothing else may reach it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/frame.h"
#include "console/drawn_output.h"
#include "platform/tty.h"
#include "testing/manual_clock.h"
#include "testing/terminal_replay.h"
#include "vt/display.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t at) {
  std::fprintf(stderr, "%s (input byte %zu)\n", what, at);
  std::abort();
}

std::size_t opAt = 0;  // the input byte of the operation under way, for the report

using lofra::testing::TerminalReplay;

struct Size {
  int cols, rows;
};
constexpr std::array<Size, 8> kSizes = {
    {{80, 25}, {80, 24}, {100, 30}, {79, 25}, {80, 23}, {40, 10}, {1, 1}, {0, 0}}};

bool tooSmall(Size s) {
  return s.cols < 80 || s.rows < 24;
}

int shapeCode(lofra::CursorShape shape, bool linux) {
  if (linux) return shape == lofra::CursorShape::block ? 4 : 2;
  return shape == lofra::CursorShape::block ? 2 : 4;
}

// One row short, the terminal shows the screen's rows 2-25 while row 25 holds something or the
// cursor stands on it.
int viewTop(const lofra::Frame& f, Size size) {
  if (size.rows >= 25) return 0;
  const bool used = f.row == 25 || std::any_of(f.cells.end() - 80, f.cells.end(),
                                               [](std::uint8_t b) { return b != ' '; });
  return used ? 1 : 0;
}

int shownRow(const lofra::Frame& f, Size size) {
  return std::clamp(f.row - viewTop(f, size), 1, std::min(size.rows, 25));
}

void checkCells(const TerminalReplay& t, const lofra::Frame& f, Size size) {
  if (std::string difference = t.differenceFrom(f, viewTop(f, size)); !difference.empty()) {
    fail(("the terminal does not show the frame: " + difference).c_str(), opAt);
  }
}

void checkFrame(const TerminalReplay& t, const lofra::Frame& f, Size size, bool linux) {
  if (tooSmall(size)) {
    if (t.visible()) fail("cursor shown beside the notice", opAt);
    return;
  }
  checkCells(t, f, size);
  if (!f.cursorShown) {
    if (t.visible()) fail("cursor shown while hidden", opAt);
    return;
  }
  if (!t.visible() || !t.posKnown()) fail("cursor not shown", opAt);
  if (t.row() != shownRow(f, size) || t.col() != std::min(f.col, 80)) {
    fail("cursor in the wrong place", opAt);
  }
  if ((linux ? t.linuxShape() : t.shape()) != shapeCode(f.shape, linux))
    fail("wrong cursor shape", opAt);
}

void checkFinish(const TerminalReplay& t, const lofra::Frame& f, Size size, bool linux) {
  if (!tooSmall(size)) {
    checkCells(t, f, size);
    if (t.row() != shownRow(f, size) || t.col() != std::min(f.col, 80)) {
      fail("the last cursor in the wrong place", opAt);
    }
  }
  if (!t.visible() || !t.autowrap() || (linux ? t.linuxShape() : t.shape()) != 0) {
    fail("the terminal not given back as it was", opAt);
  }
}

}  // namespace

// The first byte sets the Linux console; then each operation is one byte and its arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool linux = (data[0] & 1) != 0;
  std::size_t i = 1;
  const auto next = [&] { return i < size ? data[i++] : std::uint8_t{0}; };
  lofra::testing::ManualClock clock;
  std::string sent;
  lofra::Display display([&](std::string_view s) { sent.append(s); });
  display.setLinuxConsole(linux);
  // Not started: 80 x 25 and no signals; the sizes below go to the Display as a resize would.
  lofra::Tty unstarted;
  lofra::DrawnOutput output(unstarted, display, clock);
  TerminalReplay terminal(80, 25, [](const std::string& what) { fail(what.c_str(), opAt); });
  Size termSize{80, 25};
  lofra::Frame frame;
  frame.cells.fill(' ');

  // A bell rung while the frame is held back goes out with the next write, once.
  bool bellOwed = false;
  const auto deliver = [&]() {
    terminal.feedWrite(sent, bellOwed);
    const bool any = !sent.empty();
    if (any && bellOwed && !sent.ends_with('\a')) fail("a bell lost", opAt);
    if (any) bellOwed = false;
    sent.clear();
    return any;
  };
  while (i < size) {
    opAt = i;
    switch (next() % 12) {
      case 0:  // one cell
      case 1: {
        const int r = next() % 25 + 1, c = next() % 80 + 1;
        frame.at(r, c) = next();
        break;
      }
      case 2: {  // a run of cells, as a write of a line does
        const int start = next() % (25 * 80);
        const int n = std::min<int>(next(), 25 * 80 - start);
        for (int k = 0; k < n; ++k) frame.cells[start + k] = next();
        break;
      }
      case 3:  // the text window scrolls
        std::memmove(frame.cells.data(), frame.cells.data() + 80, 23 * 80);
        std::fill_n(frame.cells.data() + 23 * 80, 80, ' ');
        break;
      case 4: {
        const std::uint8_t b = next();
        frame.row = b % 25 + 1;
        frame.col = next() % 81 + 1;
        frame.cursorShown = (b & 0x80) != 0;
        frame.shape = (b & 0x40) != 0 ? lofra::CursorShape::block : lofra::CursorShape::underline;
        break;
      }
      case 5:
        output.present(frame);
        deliver();
        checkFrame(terminal, frame, termSize, linux);
        break;
      case 6:
        clock.ms += next();
        output.changed(frame);
        if (deliver()) checkFrame(terminal, frame, termSize, linux);
        break;
      case 7:
        output.bell(frame, false);
        bellOwed = true;
        if (deliver()) checkFrame(terminal, frame, termSize, linux);
        break;
      case 8: {
        const Size to = kSizes[next() % kSizes.size()];
        if (to.cols != termSize.cols || to.rows != termSize.rows) terminal.resize(to.cols, to.rows);
        termSize = to;
        display.setSize(to.cols, to.rows);
        break;
      }
      case 9:  // a stop and a return: someone else drew on the terminal
        terminal.scribble();
        display.invalidate();
        break;
      case 10:
        display.invalidate();
        break;
      case 11:
        output.finish(frame);
        deliver();
        checkFinish(terminal, frame, termSize, linux);
        return 0;
    }
  }
  return 0;
}
