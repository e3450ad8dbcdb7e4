#include "console/screen.h"

#include <algorithm>
#include <cstring>

#include "base/run_end.h"

namespace lofra {

// Every report address from this file carries its number (see CallFile).
static_assert(callFileOf(__FILE__) == CallFile::screen);

namespace {
constexpr int kWindowRows = 24;

bool acts(std::uint8_t b) {
  return b == 7 || b == 9 || b == 10 || b == 11 || b == 12 || b == 13 || (b >= 28 && b <= 31);
}
}  // namespace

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
  const std::size_t n = text.size();
  const int room = kScreenCols - (frame_.col - 1);
  if (n > static_cast<std::size_t>(room) && frame_.col != 1) lineEnd();
  const int roomNow = kScreenCols - (frame_.col - 1);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // The common case, a short text without control bytes, is stored in one step.
  if (n <= static_cast<std::size_t>(roomNow) &&
      std::none_of(bytes, bytes + n, [](std::uint8_t b) { return b < 32; })) {
    std::memcpy(&frame_.at(frame_.row, frame_.col), bytes, n);
    frame_.col += static_cast<int>(n);
  } else {
    for (std::uint8_t b : std::string_view(text)) {
      if (b < 32 && acts(b)) {
        control(b);
      } else {
        put(b);
      }
    }
  }
  if (withLineEnd) lineEnd();
  sink_.wrote(frame_, text, withLineEnd);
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
