// Tests only: a strict model of a terminal that takes the Display's own sequences and nothing
// else. Anything unknown, a control byte, or a glyph drawn where the Display cannot know the
// cursor stands is a fault.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/frame.h"

namespace lofra::testing {

class TerminalReplay {
 public:
  // Hears each fault in what the terminal was sent; it may end the process.
  using Fault = std::function<void(const std::string& what)>;

  TerminalReplay(int cols, int rows, Fault fault);

  // A new size: what the terminal shows is undefined until it is drawn again.
  void resize(int cols, int rows);
  // Another program used the terminal meanwhile (a stop and a return to the shell).
  void scribble();

  // Bytes as the terminal receives them, cut anywhere between sequences: a BEL rings.
  void feed(std::string_view bytes);
  // One write of the Display: one synchronized frame, and behind it a BEL when ringing.
  void feedWrite(std::string_view write, bool ringing = false);

  // Empty when the terminal shows the frame's cells from screen row 1 + top on (and blanks
  // beyond them), else the first cell that differs.
  std::string differenceFrom(const Frame& frame, int top = 0) const;

  std::uint8_t cell(int r, int c) const { return cells_[index(r, c)]; }
  // Row r as its cell bytes, every column.
  std::string rowText(int r) const;
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  int row() const { return row_; }
  int col() const { return col_; }
  bool posKnown() const { return posKnown_; }
  bool visible() const { return visible_; }
  bool autowrap() const { return autowrap_; }
  bool inSync() const { return inSync_; }
  // The last DECSCUSR and Linux console cursor codes; -1 before any.
  int shape() const { return shape_; }
  int linuxShape() const { return linuxShape_; }
  int bells() const { return bells_; }
  // How many sequences began (one ESC each).
  int sequences() const { return sequences_; }
  // Every byte that was drawn as part of a glyph.
  const std::string& glyphBytes() const { return glyphBytes_; }

 private:
  std::size_t index(int r, int c) const {
    return static_cast<std::size_t>((r - 1) * cols_ + (c - 1));
  }
  void take(std::string_view s, bool bellRings);
  std::size_t sequence(std::string_view s, std::size_t i);
  void apply(bool priv, bool space, const std::vector<int>& p, char final);
  void setMode(int mode, bool on);
  std::size_t glyph(std::string_view s, std::size_t i);

  Fault fault_;
  int cols_ = 80, rows_ = 25;
  std::vector<std::uint8_t> cells_;
  int row_ = 1, col_ = 1;
  bool posKnown_ = false;
  bool visible_ = true;
  bool autowrap_ = true;
  bool inSync_ = false;
  int shape_ = -1;
  int linuxShape_ = -1;
  int bells_ = 0;
  int sequences_ = 0;
  std::string glyphBytes_;
};

// How a frame's cell byte reads back: 0 and 255 are drawn as the blank.
inline std::uint8_t shownAs(std::uint8_t byte) {
  return byte == 0 || byte == 255 ? 32 : byte;
}

}  // namespace lofra::testing
