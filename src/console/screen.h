// The 80 x 25 text screen: cells, cursor with its pending column, the text window of rows 1 to
// 24, and the rules by which every byte written moves the cursor. A model only: what changed
// goes to a ScreenSink, which draws it on a terminal or sends bytes to a stream.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/frame.h"
#include "base/run_end.h"

namespace lofra {

// Where the Screen's changes go.
class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  // Terminal mode: the frame changed (cells, cursor or mark).
  virtual void frameChanged() {}
  // The bell.
  virtual void ringBell() {}
  // Stream mode: bytes for standard output.
  virtual void streamBytes(std::string_view) {}
  // Makes everything written so far visible now (draws the frame, flushes the stream).
  virtual void present() {}
};

// A cursor place: row 1 to 25, column 1 to 81 (81 is the pending column).
struct CursorPos {
  int row;
  int col;
  bool operator==(const CursorPos&) const = default;
};

class Screen {
 public:
  // streamMode: standard output is not the terminal, so write sends bytes instead of storing them.
  Screen(ScreenSink& sink, bool streamMode);

  // Blanks all 25 rows and puts the cursor at row 1, column 1.
  void clear();
  // Row 1 to 25, column 1 to 80; anything else raises 5 "Illegal function call".
  void moveCursor(int row, int col, const CallSite& at = CallSite::current());
  // Writes a text at the cursor by the fit rule, control bytes acting; then a line end if asked.
  void write(std::string_view text, bool withLineEnd = false);
  // Puts one byte as its glyph, whatever its value.
  void putGlyph(std::uint8_t byte);
  // Where the next glyph goes.
  CursorPos cursorPosition() const { return {frame_.row, frame_.col}; }
  // Shows the cursor mark with a shape, or hides it.
  void showCursor(bool shown, CursorShape shape = CursorShape::underline);
  // Sounds the bell; no cell and no cursor change.
  void bell();
  // Sends bytes as plain output, as the failure report does: every byte a glyph at the cursor,
  // 13 to column 1, 10 one row down, column 80 wrapping, row 25 scrolling the whole screen.
  void sendPlain(std::string_view bytes);
  // Makes everything written so far visible now, before a pause or the end.
  void present() { sink_.present(); }

  // The cells, cursor and mark, for the Display.
  const Frame& frame() const { return frame_; }
  // The byte in one cell.
  std::uint8_t cell(int row, int col) const { return frame_.at(row, col); }

 private:
  void lineEnd();
  void put(std::uint8_t byte);
  void control(std::uint8_t byte);
  // Moves rows 2 to `rows` up by one and blanks row `rows`.
  void scrollUp(int rows);
  void streamWrite(std::string_view text, bool withLineEnd);
  void streamByte(std::uint8_t byte);

  ScreenSink& sink_;
  bool stream_;
  Frame frame_{};
  int streamCol_ = 1;
};

}  // namespace lofra
