#include "console/screen.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/run_end.h"

namespace lofra {

// Every report address from this file carries its number (see CallFile).
static_assert(callFileOf(__FILE__) == CallFile::screen);

namespace {
constexpr std::uint8_t kBlank = 32;
constexpr int kWindowRows = 24;

bool acts(std::uint8_t b) {
  return b == 7 || b == 9 || b == 10 || b == 11 || b == 12 || b == 13 || (b >= 28 && b <= 31);
}
}  // namespace

Screen::Screen(ScreenSink& sink, bool streamMode) : sink_(sink), stream_(streamMode) {
  frame_.cells.fill(kBlank);
}

void Screen::clear() {
  frame_.cells.fill(kBlank);
  frame_.row = 1;
  frame_.col = 1;
  sink_.frameChanged();
}

void Screen::moveCursor(int row, int col, const CallSite& at) {
  if (row < 1 || row > kScreenRows || col < 1 || col > kScreenCols)
    raiseRunTimeError(kIllegalCall, at);
  frame_.row = row;
  frame_.col = col;
  sink_.frameChanged();
}

void Screen::scrollUp(int rows) {
  std::uint8_t* cells = frame_.cells.data();
  std::memmove(cells, cells + kScreenCols, (rows - 1) * kScreenCols);
  std::memset(cells + (rows - 1) * kScreenCols, kBlank, kScreenCols);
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
      sink_.ringBell();
      break;
    case 9:
      do put(kBlank);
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
      frame_.cells.fill(kBlank);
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
  if (stream_) {
    streamWrite(text, withLineEnd);
    return;
  }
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
  sink_.frameChanged();
}

void Screen::putGlyph(std::uint8_t byte) {
  put(byte);
  // A redirected standard output still gets the echo of a typed reply.
  if (stream_) streamByte(byte);
  sink_.frameChanged();
}

void Screen::showCursor(bool shown, CursorShape shape) {
  if (frame_.cursorShown == shown && (!shown || frame_.shape == shape)) return;
  frame_.cursorShown = shown;
  if (shown) frame_.shape = shape;
  sink_.frameChanged();
}

void Screen::bell() {
  if (stream_) {
    streamByte(7);
  } else {
    sink_.ringBell();
  }
}

void Screen::sendPlain(std::string_view bytes) {
  if (stream_) {
    sink_.streamBytes(bytes);
    return;
  }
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
      if (++frame_.col > kScreenCols) sendPlain("\r\n");
    }
  }
  sink_.frameChanged();
}

void Screen::streamByte(std::uint8_t byte) {
  switch (byte) {
    case 0:
      return;
    case 10:
    case 13:
      sink_.streamBytes("\r\n");
      streamCol_ = 1;
      return;
    case 11:
    case 12:
      streamCol_ = 1;
      break;
    case 9: {
      // On to the next tab stop; from a column that is a multiple of 8, one stop further.
      const int next = (streamCol_ - 1) / 8 * 8 + 9;
      streamCol_ = streamCol_ % 8 == 0 ? next + 8 : next;
      break;
    }
    default:
      ++streamCol_;
  }
  const char c = static_cast<char>(byte);
  sink_.streamBytes(std::string_view(&c, 1));
}

void Screen::streamWrite(std::string_view text, bool withLineEnd) {
  const long room = kScreenCols - (streamCol_ - 1);
  if (room < 0 || (static_cast<long>(text.size()) > room && streamCol_ != 1)) streamByte(13);
  // Runs of plain bytes go out in one piece; the bytes that change the stream column or are
  // translated go one at a time.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool special = i < text.size() && (static_cast<std::uint8_t>(text[i]) <= 13);
    if (i == text.size() || special) {
      if (i > start) {
        sink_.streamBytes(text.substr(start, i - start));
        streamCol_ += static_cast<int>(i - start);
      }
      if (special) streamByte(static_cast<std::uint8_t>(text[i]));
      start = i + 1;
    }
  }
  if (withLineEnd) streamByte(13);
}

}  // namespace lofra
