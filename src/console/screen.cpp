#include "console/screen.h"

#include <algorithm>
#include <cstring>

#include "base/run_end.h"
#include "console/byte_search.h"

namespace lofra {

// Every report address from this file carries its number (see CallFile).
static_assert(callFileOf(__FILE__) == CallFile::screen);

namespace {
constexpr int kWindowRows = 24;
}  // namespace

bool Screen::acts(std::uint8_t b) {
  return b == 7 || b == 9 || b == 10 || b == 11 || b == 12 || b == 13 || (b >= 28 && b <= 31);
}

Screen::Screen(ScreenSink& sink) : sink_(sink) {
  frame_.cells.fill(kBlankCell);
}

void Screen::clear() {
  frame_.cells.fill(kBlankCell);
  frame_.row = 1;
  frame_.col = 1;
  sink_.changed(frame_);
}

void Screen::moveCursor(int row, int col, const CallSite& at) {
  if (row < 1 || row > kScreenRows || col < 1 || col > kScreenCols)
    raiseRunTimeError(kIllegalCall, at);
  frame_.row = row;
  frame_.col = col;
  sink_.changed(frame_);
}

void Screen::scrollUp(int rows) {
  std::uint8_t* cells = frame_.cells.data();
  std::memmove(cells, cells + kScreenCols, (rows - 1) * kScreenCols);
  std::memset(cells + (rows - 1) * kScreenCols, kBlankCell, kScreenCols);
}

void Screen::lineEnd() {
  if (frame_.row < kWindowRows) {
    ++frame_.row;
  } else {
    // Row 24, and row 25 too, scroll the text window; row 25 itself never moves.
    scrollUp(kWindowRows);
    frame_.row = kWindowRows;
  }
  frame_.col = 1;
}

void Screen::put(std::uint8_t byte) {
  if (frame_.col > kScreenCols) lineEnd();
  frame_.at(frame_.row, frame_.col) = byte;
  ++frame_.col;
}

void Screen::control(std::uint8_t byte) {
  int& row = frame_.row;
  int& col = frame_.col;
  switch (byte) {
    case 7:
      sink_.bell(frame_, true);
      break;
    case 9:
      do put(kBlankCell);
      while (col <= kScreenCols && (col - 1) % 8 != 0);
      break;
    case 10:
    case 13:
      lineEnd();
      break;
    case 11:
      row = col = 1;
      break;
    case 12:
      frame_.cells.fill(kBlankCell);
      row = col = 1;
      break;
    case 28:  // cursor right
      if (col < kScreenCols) {
        ++col;
      } else if (row < kWindowRows) {
        ++row;
        col = 1;
      }
      break;
    case 29:  // cursor left
      if (col > kScreenCols) {
        col = kScreenCols;
      } else if (col > 1) {
        --col;
      } else if (row > 1 && row <= kWindowRows) {
        --row;
        col = kScreenCols;
      }
      break;
    case 30:  // cursor up; a cursor that moves leaves the pending column
      if (row > 1 && row <= kWindowRows) {
        --row;
        col = std::min(col, kScreenCols);
      }
      break;
    case 31:  // cursor down
      if (row < kWindowRows) {
        ++row;
        col = std::min(col, kScreenCols);
      }
      break;
  }
}

void Screen::write(std::string_view text, bool withLineEnd) {
  fitText(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t* const end = bytes + text.size();
  // Between the control bytes that act, the text goes in row by row.
  while (bytes < end) {
    const std::uint8_t* run = bytes;
    for (;;) {
      bytes = firstBelow(bytes, end, 32);
      if (bytes == end || acts(*bytes)) break;
      ++bytes;  // a control byte without an effect is shown as its glyph
    }
    putRun(run, static_cast<std::size_t>(bytes - run));
    if (bytes < end) control(*bytes++);
  }
  if (withLineEnd) lineEnd();
  sink_.wrote(frame_, text, withLineEnd);
}

// A text that does not fit the room left on the row starts on the next one, unless it starts a
// row already.
void Screen::fitText(std::size_t size) {
  const int room = kScreenCols - (frame_.col - 1);
  if (size > static_cast<std::size_t>(room) && frame_.col != 1) lineEnd();
}

// As put for every byte, a row's part at a time. Rows that scroll out of the window before the
// run ends are never seen: once the run fills the window from a line end on, only its last 24
// rows count, and every row the window held before is gone.
void Screen::putRun(const std::uint8_t* bytes, std::size_t count) {
  constexpr std::size_t kCols = kScreenCols;
  while (count > 0) {
    if (frame_.col > kScreenCols) {
      const std::size_t rows = (count + kCols - 1) / kCols;
      if (rows >= static_cast<std::size_t>(kWindowRows)) {
        const std::size_t shown = count - (rows - kWindowRows) * kCols;
        std::memset(frame_.cells.data(), kBlankCell, kWindowRows * kCols);
        std::memcpy(frame_.cells.data(), bytes + (count - shown), shown);
        frame_.row = kWindowRows;
        frame_.col = 1 + static_cast<int>(shown - (kWindowRows - 1) * kCols);
        return;
      }
      lineEnd();
    }
    const std::size_t part =
        std::min(count, static_cast<std::size_t>(kScreenCols + 1 - frame_.col));
    std::memcpy(&frame_.at(frame_.row, frame_.col), bytes, part);
    frame_.col += static_cast<int>(part);
    bytes += part;
    count -= part;
  }
}

void Screen::putGlyph(std::uint8_t byte) {
  put(byte);
  sink_.glyph(frame_, byte);
}

void Screen::showCursor(bool shown, CursorShape shape) {
  if (frame_.cursorShown == shown && (!shown || frame_.shape == shape)) return;
  frame_.cursorShown = shown;
  if (shown) frame_.shape = shape;
  sink_.changed(frame_);
}

void Screen::bell() {
  sink_.bell(frame_, false);
}

void Screen::sendPlain(std::string_view bytes) {
  putPlain(bytes);
  sink_.plain(frame_, bytes);
}

void Screen::putPlain(std::string_view bytes) {
  for (std::uint8_t b : bytes) {
    if (b == 13) {
      frame_.col = 1;
    } else if (b == 10) {
      if (frame_.row < kScreenRows) {
        ++frame_.row;
      } else {
        scrollUp(kScreenRows);  // plain bytes scroll the whole screen, row 25 included
      }
    } else {
      if (frame_.col > kScreenCols) frame_.col = kScreenCols;
      frame_.at(frame_.row, frame_.col) = b;
      if (++frame_.col > kScreenCols) putPlain("\r\n");
    }
  }
}

}  // namespace lofra
