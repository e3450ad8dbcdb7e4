// The Display over a run of random frames, sizes and clock steps. Its output is replayed by a
// strict model of a terminal that knows only the Display's own sequences: whatever it was
// sent, the terminal must then show the frame, and nothing else may reach it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/display.h"
#include "platform/frame.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t at) {
  std::fprintf(stderr, "%s (input byte %zu)\n", what, at);
  std::abort();
}

std::size_t opAt = 0;  // the input byte of the operation under way, for the report

// A terminal that takes the Display's sequences and nothing else.
class Terminal {
 public:
  void resize(int cols, int rows) {
    cols_ = std::max(cols, 1);
    rows_ = std::max(rows, 1);
    cells_.assign(static_cast<std::size_t>(cols_ * rows_), '#');  // undefined until drawn
    posKnown_ = false;
  }
  // Another program used the terminal meanwhile (a stop and a return to the shell).
  void scribble() {
    std::fill(cells_.begin(), cells_.end(), '%');
    posKnown_ = false;
    visible = autowrap = true;
    shape = linuxShape = -1;
  }

  // One write of the Display; bellAllowed when it comes from a bell.
  void feed(std::string_view s, bool bellAllowed) {
    if (bellAllowed && s.ends_with('\a')) s.remove_suffix(1);
    if (s.empty()) return;
    if (!s.starts_with("\x1b[?2026h") || !s.ends_with("\x1b[?2026l"))
      fail("frame not synchronized", opAt);
    std::size_t i = 0;
    while (i < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b == 0x1b) {
        i = sequence(s, i + 1);
      } else if (b < 0x20 || b == 0x7f) {
        fail("control byte outside a sequence", opAt);
      } else {
        i = glyph(s, i);
      }
    }
    if (inSync_) fail("frame left open", opAt);
  }

  std::uint8_t cell(int r, int c) const { return cells_[(r - 1) * cols_ + (c - 1)]; }
  int row = 1, col = 1;
  bool visible = true, autowrap = true, posKnown_ = false;
  int shape = -1, linuxShape = -1;

 private:
  std::size_t sequence(std::string_view s, std::size_t i) {
    if (i >= s.size() || s[i] != '[') fail("ESC without [", opAt);
    ++i;
    const bool priv = i < s.size() && s[i] == '?';
    if (priv) ++i;
    std::vector<long> p;
    std::size_t start = i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
    if (i > start) {
      std::string_view body = s.substr(start, i - start);
      while (true) {
        const std::size_t semi = std::min(body.find(';'), body.size());
        if (semi == 0 || semi > 6) fail("bad parameter", opAt);
        p.push_back(std::stol(std::string(body.substr(0, semi))));
        if (semi == body.size()) break;
        body.remove_prefix(semi + 1);
      }
    }
    const bool space = i < s.size() && s[i] == ' ';
    if (space) ++i;
    if (i >= s.size()) fail("cut-off sequence", opAt);
    apply(priv, space, p, s[i]);
    return i + 1;
  }

  void apply(bool priv, bool space, const std::vector<long>& p, char final) {
    const long p0 = p.empty() ? -1 : p[0];
    const bool one = p.size() == 1;
    if (priv && !space && one && (final == 'h' || final == 'l')) {
      const bool on = final == 'h';
      if (p0 == 2026) {
        if (inSync_ == on) fail("synchronized output marks out of order", opAt);
        inSync_ = on;
      } else if (p0 == 25) {
        visible = on;
      } else if (p0 == 7) {
        autowrap = on;
      } else {
        fail("unknown private mode", opAt);
      }
    } else if (priv && !space && one && final == 'c' && (p0 == 0 || p0 == 2 || p0 == 4)) {
      linuxShape = static_cast<int>(p0);
    } else if (!priv && space && one && final == 'q' && (p0 == 0 || p0 == 2 || p0 == 4)) {
      shape = static_cast<int>(p0);
    } else if (!priv && !space && one && p0 == 0 && final == 'm') {
      // SGR 0: the one attribute there is.
    } else if (!priv && !space && one && p0 == 2 && final == 'J') {
      std::fill(cells_.begin(), cells_.end(), ' ');
    } else if (!priv && !space && p.empty() && final == 'K') {
      if (!posKnown_) fail("EL where the cursor is not known", opAt);
      for (int c = col; c <= cols_; ++c) cells_[(row - 1) * cols_ + (c - 1)] = ' ';
    } else if (!priv && !space && p.size() <= 2 && final == 'H') {
      const long r = p.empty() ? 1 : p[0];
      const long c = p.size() < 2 ? 1 : p[1];
      if (r < 1 || r > rows_ || c < 1 || c > cols_) fail("CUP off the terminal", opAt);
      row = static_cast<int>(r);
      col = static_cast<int>(c);
      posKnown_ = true;
    } else {
      fail("a sequence the Display does not send", opAt);
    }
  }

  std::size_t glyph(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t size = 1;
    char32_t cp = b0;
    if (b0 >= 0x80) {
      size = b0 >= 0xf0 && b0 < 0xf5   ? 4
             : b0 >= 0xe0 && b0 < 0xf0 ? 3
             : b0 >= 0xc2 && b0 < 0xe0 ? 2
                                       : 0;
      if (size == 0 || i + size > s.size()) fail("bad UTF-8", opAt);
      cp = b0 & (0x7f >> size);
      for (std::size_t k = 1; k < size; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) fail("bad UTF-8", opAt);
        cp = (cp << 6) | (b & 0x3f);
      }
    }
    const int byte = lofra::cp437Byte(cp);
    if (byte < 0 || cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0) || cp == 0xfe0f) {
      fail("a code point that is no glyph", opAt);
    }
    if (!posKnown_) fail("glyph where the cursor is not known", opAt);
    if (autowrap) fail("glyph with auto-wrap on", opAt);
    cells_[(row - 1) * cols_ + (col - 1)] = static_cast<std::uint8_t>(byte);
    // A symbol may be drawn wider, and after the last column terminals differ.
    if (cp >= 0x80 || col == cols_) {
      posKnown_ = false;
    } else {
      ++col;
    }
    return i + size;
  }

  int cols_ = 80, rows_ = 25;
  std::vector<std::uint8_t> cells_;
  bool inSync_ = false;
};

std::uint8_t shown(std::uint8_t b) {
  return b == 0 || b == 255 ? 32 : b;
}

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

void checkCells(const Terminal& t, const lofra::Frame& f, Size size) {
  for (int r = 1; r <= std::min(size.rows, lofra::kScreenRows); ++r) {
    for (int c = 1; c <= size.cols; ++c) {
      const std::uint8_t want = c <= lofra::kScreenCols ? shown(f.at(r, c)) : ' ';
      if (t.cell(r, c) != want) fail("the terminal does not show the frame", opAt);
    }
  }
}

void checkFrame(const Terminal& t, const lofra::Frame& f, Size size, bool linux) {
  if (tooSmall(size)) {
    if (t.visible) fail("cursor shown beside the notice", opAt);
    return;
  }
  checkCells(t, f, size);
  if (!f.cursorShown) {
    if (t.visible) fail("cursor shown while hidden", opAt);
    return;
  }
  if (!t.visible || !t.posKnown_) fail("cursor not shown", opAt);
  if (t.row != std::min(f.row, std::min(size.rows, 25)) || t.col != std::min(f.col, 80)) {
    fail("cursor in the wrong place", opAt);
  }
  if ((linux ? t.linuxShape : t.shape) != shapeCode(f.shape, linux))
    fail("wrong cursor shape", opAt);
}

void checkFinish(const Terminal& t, const lofra::Frame& f, Size size, bool linux) {
  if (!tooSmall(size)) {
    checkCells(t, f, size);
    if (t.row != std::min(f.row, std::min(size.rows, 25)) || t.col != std::min(f.col, 80)) {
      fail("the last cursor in the wrong place", opAt);
    }
  }
  if (!t.visible || !t.autowrap || (linux ? t.linuxShape : t.shape) != 0) {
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
  std::int64_t now = 0;
  std::string sent;
  lofra::Display display([&](std::string_view s) { sent.append(s); }, [&] { return now; });
  display.setLinuxConsole(linux);
  Terminal terminal;
  terminal.resize(80, 25);
  Size termSize{80, 25};
  lofra::Frame frame;
  frame.cells.fill(' ');

  const auto deliver = [&](bool bell) {
    terminal.feed(sent, bell);
    const bool any = !sent.empty();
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
        display.render(frame);
        deliver(false);
        checkFrame(terminal, frame, termSize, linux);
        break;
      case 6:
        now += next();
        display.renderIfDue(frame);
        if (deliver(false)) checkFrame(terminal, frame, termSize, linux);
        break;
      case 7:
        display.bell(frame);
        deliver(true);
        checkFrame(terminal, frame, termSize, linux);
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
        display.finish(frame);
        deliver(false);
        checkFinish(terminal, frame, termSize, linux);
        return 0;
    }
  }
  return 0;
}
