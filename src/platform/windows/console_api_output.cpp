/*
 * Turns a terminal's byte stream into console API calls. write() cuts the bytes into text, control
 * characters and escape sequences; text gathers in textBytes_ and is flushed before anything that
 * may move the cursor, so that it lands where the cursor stood. row_ and col_ count from 0 at the
 * window's top left, and at() turns them into buffer coordinates. The console's own cursor is left
 * alone while bytes are carried out and set from them at the end.
 */
#include "platform/windows/console_api_output.h"

#include <algorithm>
#include <cstdlib>

#include "platform/windows/system_error.h"

namespace lofra::windows {

namespace {

constexpr WORD kAttribute = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;  // 7

// The length of the UTF-8 character that lead starts (1 for a stray continuation byte).
std::size_t utf8Length(unsigned char lead) {
  // The tests run from the highest bound down, since each checks only a lower limit: 0xE2 fails
  // the first, passes the second and gives 3.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

// Takes over the cursor's place and size as the console has them. If a query fails, the defaults
// of the members stand: an 80 x 25 window, the cursor at its top left, size 25.
ConsoleApiOutput::ConsoleApiOutput(HANDLE output) : output_(output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (readWindow(info)) {
    row_ = info.dwCursorPosition.Y - top_;
    col_ = info.dwCursorPosition.X - left_;
  }
  CONSOLE_CURSOR_INFO cursor{};
  if (::GetConsoleCursorInfo(output_, &cursor) != 0) cursorSize_ = cursor.dwSize;
}

// The window may have moved or changed its size since the last write: the screen follows it.
bool ConsoleApiOutput::readWindow(CONSOLE_SCREEN_BUFFER_INFO& info) {
  // On failure the last known window stays in use.
  if (::GetConsoleScreenBufferInfo(output_, &info) == 0) return false;
  top_ = info.srWindow.Top;
  left_ = info.srWindow.Left;
  // Right and Bottom are inclusive: columns 0 to 79 make a width of 80.
  width_ = info.srWindow.Right - info.srWindow.Left + 1;
  height_ = info.srWindow.Bottom - info.srWindow.Top + 1;
  return true;
}

// With the window's top at buffer row 100, row 3 is buffer row 103.
COORD ConsoleApiOutput::at(int row, int col) const {
  return {static_cast<SHORT>(left_ + col), static_cast<SHORT>(top_ + row)};
}

void ConsoleApiOutput::write(std::string_view bytes) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  readWindow(info);
  // What the last call left over goes first, so a cut sequence is parsed again from its ESC.
  std::string all = std::move(pending_);
  all.append(bytes);
  pending_.clear();
  std::size_t i = 0;
  while (i < all.size()) {
    const auto byte = static_cast<unsigned char>(all[i]);
    if (byte == 0x1b) {
      flushText();
      // ESC [ parameters final; anything else after ESC is passed over with it.
      if (i + 1 >= all.size()) {
        pending_ = all.substr(i);
        break;
      }
      if (all[i + 1] != '[') {
        i += 2;
        continue;
      }
      // The first byte from 0x40 to 0x7e ends the sequence: in ESC [ 2 J the parameters are "2"
      // and the final byte is J.
      std::size_t end = i + 2;
      while (end < all.size() && (all[end] < 0x40 || all[end] > 0x7e)) ++end;
      if (end >= all.size()) {
        pending_ = all.substr(i);
        break;
      }
      sequence(std::string_view(all).substr(i + 2, end - i - 2), all[end]);
      i = end + 1;
    } else if (byte < 0x20) {
      flushText();
      control(static_cast<char>(byte));
      ++i;
    } else {
      const std::size_t length = utf8Length(byte);
      if (i + length > all.size()) {
        pending_ = all.substr(i);
        break;
      }
      textBytes_.append(all, i, length);
      i += length;
    }
  }
  // The breaks above arrive here too: text before a cut character is written now, and only the cut
  // tail waits.
  flushText();
  placeCursor();
}

void ConsoleApiOutput::flushText() {
  if (textBytes_.empty()) return;
  text(wide(textBytes_));
  textBytes_.clear();
}

// Auto-wrap is off, as the Display has it: a character past the last column stands in it.
void ConsoleApiOutput::text(std::wstring_view characters) {
  for (std::size_t i = 0; i < characters.size();) {
    // Text on a row outside the window is dropped; a cursor position beyond the last row can lead
    // here.
    if (row_ < 0 || row_ >= height_) return;
    const int room = width_ - col_;
    if (room <= 0) {
      DWORD written = 0;
      const wchar_t last = characters.back();
      ::WriteConsoleOutputCharacterW(output_, &last, 1, at(row_, width_ - 1), &written);
      return;
    }
    const std::size_t count = std::min<std::size_t>(room, characters.size() - i);
    // These calls neither move the console's cursor nor set colours along with the characters, so
    // the attribute is filled separately and col_ is advanced by hand.
    DWORD written = 0;
    ::WriteConsoleOutputCharacterW(output_, characters.data() + i, static_cast<DWORD>(count),
                                   at(row_, col_), &written);
    ::FillConsoleOutputAttribute(output_, kAttribute, static_cast<DWORD>(count), at(row_, col_),
                                 &written);
    col_ += static_cast<int>(count);
    i += count;
    // Staying on the last column leaves room for one, so further characters overwrite each other
    // there: "abcd" from column 78 of 80 ends as "ad".
    if (col_ >= width_) col_ = width_ - 1;
  }
}

void ConsoleApiOutput::control(char byte) {
  switch (byte) {
    case '\r':
      col_ = 0;
      break;
    case '\n':
      // On the last row the cursor stays: nothing scrolls.
      if (row_ < height_ - 1) ++row_;
      break;
    case '\b':
      if (col_ > 0) --col_;
      break;
    case '\a': {
      DWORD written = 0;
      ::WriteConsoleW(output_, L"\a", 1, &written, nullptr);
      break;
    }
    default:
      break;
  }
}

void ConsoleApiOutput::sequence(std::string_view parameters, char final) {
  const bool isPrivate = !parameters.empty() && parameters.front() == '?';
  DWORD written = 0;
  switch (final) {
    case 'H': {  // CUP: cursor position, 1-based
      int row = 1;
      int col = 1;
      // strtol needs a terminated string, which a string_view does not promise.
      const std::string text(parameters);
      char* rest = nullptr;
      if (!text.empty()) row = static_cast<int>(std::strtol(text.c_str(), &rest, 10));
      if (rest != nullptr && *rest == ';')
        col = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
      // "12;40" gives row_ 11 and col_ 39. A missing or zero number counts as 1, and large ones
      // are not cut here: text() and placeCursor() deal with them.
      row_ = std::max(1, row) - 1;
      col_ = std::max(1, col) - 1;
      break;
    }
    case 'J':  // ED 2: the whole window blank
      // Filled row by row because the buffer can be wider than the window, and one long fill would
      // run on into columns outside it.
      for (int row = 0; row < height_; ++row) {
        ::FillConsoleOutputCharacterW(output_, L' ', width_, at(row, 0), &written);
        ::FillConsoleOutputAttribute(output_, kAttribute, width_, at(row, 0), &written);
      }
      break;
    case 'K':  // EL: to the end of the row blank
      if (col_ < width_) {
        ::FillConsoleOutputCharacterW(output_, L' ', width_ - col_, at(row_, col_), &written);
        ::FillConsoleOutputAttribute(output_, kAttribute, width_ - col_, at(row_, col_), &written);
      }
      break;
    case 'h':
    case 'l':  // DECTCEM (?25); auto-wrap and synchronized output need nothing here
      if (isPrivate && parameters == "?25") {
        cursorShown_ = final == 'h';
        // The console takes size and visibility together, so each change must send the remembered
        // value of the other.
        const CONSOLE_CURSOR_INFO cursor{cursorSize_, cursorShown_ ? TRUE : FALSE};
        ::SetConsoleCursorInfo(output_, &cursor);
      }
      break;
    case 'q':  // DECSCUSR: 2 block, 4 underline, 0 the console's own
      // The space belongs to the sequence and comes before its final byte, so it is part of
      // parameters.
      if (parameters == "2 " || parameters == "4 " || parameters == "0 ") {
        cursorSize_ = parameters == "2 " ? 100 : 25;
        const CONSOLE_CURSOR_INFO cursor{cursorSize_, cursorShown_ ? TRUE : FALSE};
        ::SetConsoleCursorInfo(output_, &cursor);
      }
      break;
    default:  // SGR 0 and anything else: the attribute is always 7
      break;
  }
}

// Limits only what the console is given; row_ and col_ keep their values.
void ConsoleApiOutput::placeCursor() {
  const int row = std::min(std::max(row_, 0), height_ - 1);
  const int col = std::min(std::max(col_, 0), width_ - 1);
  ::SetConsoleCursorPosition(output_, at(row, col));
}

}  // namespace lofra::windows
