/*
 * Plays a strict terminal: it turns the bytes it is fed into a grid of code page 437 cells, a
 * cursor and a few modes, and reports what it does not accept through fault_. Both feeds run
 * through take, which sends escape sequences to sequence and apply, and printable bytes to glyph.
 * Parsing goes on when fault_ returns, so the paths after a fault still keep the cursor inside the
 * grid. A glyph needs a known position, which only a cursor move in apply establishes.
 */
#include "testing/terminal_replay.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "vt/cp437.h"

namespace lofra::testing {
namespace {

constexpr char kEsc = 0x1b;
constexpr char kBel = 7;
constexpr std::size_t kLongestParameter = 6;  // digits; the Display sends no more

bool isParameterByte(char c) {
  return (c >= '0' && c <= '9') || c == ';';
}

// Each parameter of "1;25": empty or overlong ones are a fault (and count as 0 or as their cut).
std::vector<int> parameters(std::string_view body, const TerminalReplay::Fault& fault) {
  std::vector<int> p;
  if (body.empty()) return p;
  for (;;) {
    // The last parameter has no semicolon, so its end is the end of the body. "1;" gives 1, then
    // an empty rest that faults and counts as 0.
    const std::size_t semi = std::min(body.find(';'), body.size());
    if (semi == 0 || semi > kLongestParameter) fault("bad parameter \"" + std::string(body) + "\"");
    int value = 0;
    // The cut to six digits keeps the value at 999999 or less, so the int cannot overflow.
    for (char c : body.substr(0, std::min(semi, kLongestParameter))) value = value * 10 + (c - '0');
    p.push_back(value);
    if (semi == body.size()) return p;
    body.remove_prefix(semi + 1);
  }
}

bool isShapeCode(int code) {
  return code == 0 || code == 2 || code == 4;
}

}  // namespace

TerminalReplay::TerminalReplay(int cols, int rows, Fault fault) : fault_(std::move(fault)) {
  resize(cols, rows);
}

void TerminalReplay::resize(int cols, int rows) {
  // At least one column and one row, so that the clamps in apply have a valid range.
  cols_ = std::max(cols, 1);
  rows_ = std::max(rows, 1);
  cells_.assign(static_cast<std::size_t>(cols_ * rows_), '#');
  posKnown_ = false;
}

void TerminalReplay::scribble() {
  std::fill(cells_.begin(), cells_.end(), '%');
  posKnown_ = false;
  visible_ = true;
  // With auto-wrap back on, the next glyph faults unless mode 7 is switched off first.
  autowrap_ = true;
  // Whatever cursor the other program left: neither is one the Display sends.
  shape_ = 1;
  linuxShape_ = 6;
}

// Nothing is carried over between calls: a sequence or a UTF-8 character split across two feeds is
// a fault.
void TerminalReplay::feed(std::string_view bytes) {
  take(bytes, true);
}

void TerminalReplay::feedWrite(std::string_view write, bool ringing) {
  // Only a bell at the very end is taken off, and it may be the whole write. One inside the frame
  // reaches take with bellRings false and faults as a control byte.
  const bool rang = ringing && write.ends_with(kBel);
  if (rang) write.remove_suffix(1);
  if (!write.empty()) {
    // DEC private mode 2026: synchronized output begins and ends every frame.
    if (!write.starts_with("\x1b[?2026h") || !write.ends_with("\x1b[?2026l")) {
      fault_("a write that is not one synchronized frame");
    }
    take(write, false);
    if (inSync_) fault_("frame left open");
  }
  if (rang) ++bells_;
}

std::string TerminalReplay::differenceFrom(const Frame& frame, int top) const {
  const int rows = std::min(rows_, kScreenRows - top);
  for (int r = 1; r <= rows_; ++r) {
    for (int c = 1; c <= cols_; ++c) {
      // Terminal row r shows frame row r + top: with top 1, row 1 is held against frame row 2.
      // Cells beyond the frame must be blank.
      const std::uint8_t want = r <= rows && c <= kScreenCols ? shownAs(frame.at(r + top, c)) : ' ';
      if (cell(r, c) != want) {
        return "cell " + std::to_string(r) + "," + std::to_string(c) + " shows " +
               std::to_string(int{cell(r, c)}) + ", want " + std::to_string(int{want});
      }
    }
  }
  return "";
}

std::string TerminalReplay::rowText(int r) const {
  std::string s;
  for (int c = 1; c <= cols_; ++c) s += static_cast<char>(cell(r, c));
  return s;
}

void TerminalReplay::take(std::string_view s, bool bellRings) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == kEsc) {
      i = sequence(s, i);
    } else if (b == kBel && bellRings) {
      ++bells_;
      ++i;
    } else if (b < 0x20 || b == 0x7f) {
      fault_("control byte " + std::to_string(int{b}) + " reached the terminal");
      ++i;
    } else {
      i = glyph(s, i);
    }
  }
}

// CSI, an optional "?", parameters, an optional " " and the final byte: all the Display sends.
std::size_t TerminalReplay::sequence(std::string_view s, std::size_t i) {
  ++sequences_;
  if (i + 1 >= s.size() || s[i + 1] != '[') {
    fault_("ESC not followed by [");
    // Skips the ESC alone; the bytes after it are read as ordinary text.
    return i + 1;
  }
  i += 2;
  const bool priv = i < s.size() && s[i] == '?';
  if (priv) ++i;
  const std::size_t start = i;
  while (i < s.size() && isParameterByte(s[i])) ++i;
  const std::vector<int> p = parameters(s.substr(start, i - start), fault_);
  const bool space = i < s.size() && s[i] == ' ';
  if (space) ++i;
  if (i >= s.size()) {
    fault_("cut-off sequence");
    return i;
  }
  apply(priv, space, p, s[i]);
  return i + 1;
}

void TerminalReplay::apply(bool priv, bool space, const std::vector<int>& p, char final) {
  // -1 keeps a missing parameter apart from a given 0. "ESC[2 q" arrives as space true, p {2} and
  // final 'q', and sets shape_ to 2.
  const int p0 = p.empty() ? -1 : p[0];
  const bool one = p.size() == 1;
  if (priv && !space && one && (final == 'h' || final == 'l')) {
    setMode(p0, final == 'h');
  } else if (priv && !space && one && final == 'c' && isShapeCode(p0)) {
    linuxShape_ = p0;  // the Linux console's cursor
  } else if (!priv && space && one && final == 'q' && isShapeCode(p0)) {
    shape_ = p0;  // DECSCUSR: cursor shape
  } else if (!priv && !space && one && p0 == 0 && final == 'm') {
    // SGR 0: the one attribute there is.
  } else if (!priv && !space && one && p0 == 2 && final == 'J') {
    std::fill(cells_.begin(), cells_.end(), ' ');  // ED 2: erase the display
  } else if (!priv && !space && p.empty() && final == 'K') {
    // After a glyph in the last column the position is unknown, so an erase there needs a cursor
    // move first.
    if (!posKnown_) {
      fault_("EL at an unknown position");
      return;
    }
    // The end is exclusive, hence the + 1: at column 78 of 80, cells 78, 79 and 80 are blanked.
    // The cursor stays put.
    std::fill(cells_.begin() + index(row_, col_), cells_.begin() + index(row_, cols_) + 1, ' ');
  } else if (!priv && !space && p.size() <= 2 && final == 'H') {
    const int r = p.empty() ? 1 : p[0];
    const int c = p.size() < 2 ? 1 : p[1];
    if (r < 1 || r > rows_ || c < 1 || c > cols_) fault_("CUP off the terminal");
    // Clamped even after the fault, since row_ and col_ index cells_: row 30 on 25 rows becomes
    // 25.
    row_ = std::clamp(r, 1, rows_);
    col_ = std::clamp(c, 1, cols_);
    posKnown_ = true;
  } else {
    fault_(std::string("unknown sequence ending in '") + final + "'");
  }
}

void TerminalReplay::setMode(int mode, bool on) {
  if (mode == 2026) {  // synchronized output
    // A mark that changes nothing is a second begin or an end without a begin.
    if (inSync_ == on) fault_("synchronized output marks out of order");
    inSync_ = on;
  } else if (mode == 25) {  // DECTCEM: cursor shown
    visible_ = on;
  } else if (mode == 7) {  // DECAWM: auto-wrap
    autowrap_ = on;
  } else {
    fault_("unknown mode " + std::to_string(mode));
  }
}

std::size_t TerminalReplay::glyph(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t size = 1;
  char32_t cp = b0;
  if (b0 >= 0x80) {
    size = b0 >= 0xf0 && b0 < 0xf5   ? 4
           : b0 >= 0xe0 && b0 < 0xf0 ? 3
           : b0 >= 0xc2 && b0 < 0xe0 ? 2
                                     : 0;
    bool valid = size != 0 && i + size <= s.size();
    // Keeps the payload bits of the lead byte. For E2 96 88, size is 3 and the mask 0x0f, leaving
    // 2; the loop then makes 0x96 and 0x2588.
    cp = b0 & (0x7f >> size);
    for (std::size_t k = 1; valid && k < size; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      valid = (b & 0xc0) == 0x80;
      cp = (cp << 6) | (b & 0x3f);
    }
    if (!valid) {
      fault_("bad UTF-8");
      glyphBytes_ += s[i];
      // How far a terminal would move on a broken character is not certain, so the next glyph
      // needs a cursor move.
      posKnown_ = false;
      return i + 1;
    }
  }
  glyphBytes_ += s.substr(i, size);
  const int byte = cp437Byte(cp);
  // Control codes and the variation selector U+FE0F are refused even if the table has a byte for
  // them.
  if (byte < 0 || cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0) || cp == 0xfe0f) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(cp));
    fault_(std::string("code point ") + hex + " is no glyph");
  }
  if (!posKnown_) {
    fault_("glyph drawn where the cursor is not known");
    return i + size;
  }
  if (autowrap_) fault_("glyph drawn with auto-wrap on");
  cells_[index(row_, col_)] = static_cast<std::uint8_t>(byte);
  // A terminal may draw a symbol wider; after the last column it may wrap: the Display has to
  // position the next glyph itself.
  if (cp >= 0x80 || col_ == cols_) {
    posKnown_ = false;
  } else {
    ++col_;
  }
  return i + size;
}

}  // namespace lofra::testing
