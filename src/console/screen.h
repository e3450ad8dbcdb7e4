// The 80 x 25 text screen: cells, cursor with its pending column, the text window of rows 1 to
// 24, and the rules by which every byte written moves the cursor. A model only: it tells a
// ScreenSink what was written, which draws the frame on a terminal or sends bytes to a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/frame.h"
#include "base/run_end.h"

namespace lofra {

// Where the Screen's changes go. Each call comes once the model has changed and carries the
// frame as it stands; an output that draws frames needs only that, an output of bytes also
// what was written. Every call does nothing unless overridden.
class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  // clear, moveCursor or showCursor changed the cells, the cursor or the mark; nothing written.
  virtual void changed(const Frame&) {}
  // write put this text by the fit rule, its control bytes acting, then a line end if asked.
  virtual void wrote(const Frame&, std::string_view /*text*/, bool /*withLineEnd*/) {}
  // putGlyph put this byte as its glyph.
  virtual void glyph(const Frame&, std::uint8_t /*byte*/) {}
  // sendPlain put these bytes.
  virtual void plain(const Frame&, std::string_view /*bytes*/) {}
  // The bell: rung by bell(), or, inText, by a byte 7 of a text that write is putting (the
  // frame holds the text up to it; wrote then gives the whole text, the 7 included).
  virtual void bell(const Frame&, bool /*inText*/) {}
  // Makes everything written so far visible now (draws the frame, flushes the stream).
  virtual void present(const Frame&) {}
};

// A cursor place: row 1 to 25, column 1 to 81 (81 is the pending column).
struct CursorPos {
  int row;
  int col;
  bool operator==(const CursorPos&) const = default;
};

class Screen {
 public:
  explicit Screen(ScreenSink& sink);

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
  void present() { sink_.present(frame_); }

  // The cells, cursor and mark, for the Display.
  const Frame& frame() const { return frame_; }

 protected:
  // The steps of write, a byte at a time, for a model of its plain rule.
  // True for the control bytes below 32 that act rather than show a glyph.
  static bool acts(std::uint8_t byte);
  // A text too long for the room left on the row starts on the next one.
  void fitText(std::size_t size);
  void lineEnd();
  void put(std::uint8_t byte);
  void control(std::uint8_t byte);
  ScreenSink& sink() const { return sink_; }

 private:
  void putPlain(std::string_view bytes);
  // Puts bytes that contain no control byte that acts, as put does one by one.
  void putRun(const std::uint8_t* bytes, std::size_t count);
  // Moves rows 2 to `rows` up by one and blanks row `rows`.
  void scrollUp(int rows);

  ScreenSink& sink_;
  Frame frame_{};
};

}  // namespace lofra
