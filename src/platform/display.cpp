#include "platform/display.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <utility>

#include "platform/cp437.h"

namespace lofra {

namespace {

constexpr std::int64_t kFrameMs = 16;
// Unchanged ASCII cells up to this many are sent again rather than jumped over: a CUP costs
// more bytes than they do.
constexpr int kBridgeCells = 5;
// A blank tail of at least this many changed cells is erased in one EL.
constexpr int kEraseCells = 4;

constexpr std::string_view kSyncBegin = "\x1b[?2026h";  // synchronized output: begin frame
constexpr std::string_view kSyncEnd = "\x1b[?2026l";    // synchronized output: end frame
constexpr std::string_view kReset =
    "\x1b[0m"   // SGR 0: default attributes
    "\x1b[?7l"  // DECAWM off: a glyph in the last column neither wraps nor scrolls
    "\x1b[2J";  // ED 2: erase the whole display
constexpr std::string_view kEraseLine = "\x1b[K";          // EL: erase to the end of the line
constexpr std::string_view kHide = "\x1b[?25l";            // DECTCEM: cursor hidden
constexpr std::string_view kShow = "\x1b[?25h";            // DECTCEM: cursor shown
constexpr std::string_view kWrapOn = "\x1b[?7h";           // DECAWM on
constexpr std::string_view kShapeReset = "\x1b[0 q";       // DECSCUSR 0: the terminal's own
constexpr std::string_view kLinuxShapeReset = "\x1b[?0c";  // Linux console: default cursor

// Sequences joined at compile time into constant bytes of exactly their size.
template <const std::string_view&... parts>
constexpr auto kJoined = [] {
  std::array<char, (parts.size() + ...)> joined{};
  std::size_t at = 0;
  for (std::string_view part : {parts...}) {
    for (char c : part) joined[at++] = c;
  }
  return joined;
}();

std::string_view shapeSequence(CursorShape shape, bool linuxConsole) {
  if (linuxConsole) {
    // The Linux console's own sizes: 2 underline, 4 lower half.
    return shape == CursorShape::block ? "\x1b[?4c" : "\x1b[?2c";
  }
  // DECSCUSR 2 steady block, 4 steady underline.
  return shape == CursorShape::block ? "\x1b[2 q" : "\x1b[4 q";
}

void appendNumber(std::string& s, int n) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  s.append(digits, end);
}

// CUP: cursor position.
void appendCup(std::string& s, int row, int col) {
  s += "\x1b[";
  appendNumber(s, row);
  if (col != 1) {
    s += ';';
    appendNumber(s, col);
  }
  s += 'H';
}

bool oneByteGlyph(std::uint8_t b) {
  return cp437Glyph(b).size() == 1;
}

// The coarse clock is read on every change of the screen while the program is busy: it costs a
// few nanoseconds, and its few milliseconds of resolution are plenty for a 16 ms frame.
std::int64_t steadyMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

Display::Display(Output out, std::function<std::int64_t()> nowMs)
    : out_(std::move(out)), now_(nowMs ? std::move(nowMs) : steadyMs) {}

bool Display::isLinuxConsole(const char* term) {
  if (term == nullptr) return false;
  const std::string_view t = term;
  return t == "linux" || t.starts_with("linux-");
}

std::string_view Display::restoreSequence(bool linuxConsole) {
  // The same pieces as the last frame's tail, behind the end of a frame a signal may have cut.
  static constexpr auto& kRestore = kJoined<kSyncEnd, kShow, kShapeReset, kWrapOn>;
  static constexpr auto& kLinuxRestore = kJoined<kSyncEnd, kShow, kLinuxShapeReset, kWrapOn>;
  return linuxConsole ? std::string_view(kLinuxRestore.data(), kLinuxRestore.size())
                      : std::string_view(kRestore.data(), kRestore.size());
}

void Display::setSize(int cols, int rows) {
  if (cols == cols_ && rows == rows_) return;
  cols_ = cols;
  rows_ = rows;
  invalidate();
}

void Display::setStatus(std::string_view text) {
  statusWanted_.assign(text.substr(0, static_cast<std::size_t>(std::max(cols_, 0))));
}

// Below the screen, the difference from the row sent last: its digits change, the rest stays.
void Display::drawStatus(std::string& s) {
  if (!hasStatusRow() || statusWanted_ == statusSent_) return;
  std::size_t first = 0;
  while (first < statusWanted_.size() && first < statusSent_.size() &&
         statusWanted_[first] == statusSent_[first]) {
    ++first;
  }
  appendCup(s, kScreenRows + 1, static_cast<int>(first) + 1);
  s.append(statusWanted_, first);
  if (statusWanted_.size() < statusSent_.size()) s += kEraseLine;
  statusSent_ = statusWanted_;
  posKnown_ = false;
}

void Display::invalidate() {
  haveLast_ = false;
  noticeShown_ = false;
  posKnown_ = false;
  shownSent_.reset();
  shapeSent_.reset();
}

void Display::render(const Frame& frame) {
  lastMs_ = now_();
  std::string s = compose(frame);
  if (bellPending_) s += '\a';  // BEL
  bellPending_ = false;
  if (!s.empty()) out_(s);
}

bool Display::frameDue() const {
  return now_() - lastMs_ >= kFrameMs;
}

void Display::bell(const Frame& frame) {
  // A line of BEL bytes rings once a byte: a frame and a bell for each would flood the terminal.
  bellPending_ = true;
  if (frameDue()) render(frame);
}

void Display::finish(const Frame& frame) {
  lastMs_ = now_();
  std::string s(kSyncBegin);
  if (tooSmall()) {
    noticeBytes(s);
    // The shell goes on below the notice.
    appendCup(s, std::min(noticeRows_ + 1, std::max(rows_, 1)), 1);
  } else {
    drawCells(s, frame);
    drawStatus(s);
    moveTo(s, terminalRow(frame.row), std::min(frame.col, kScreenCols), nullptr);
  }
  s += kShow;
  s += linux_ ? kLinuxShapeReset : kShapeReset;
  s += kWrapOn;
  s += kSyncEnd;
  if (bellPending_) s += '\a';  // BEL
  bellPending_ = false;
  out_(s);
  shownSent_ = true;
  shapeSent_.reset();
}

std::string Display::compose(const Frame& frame) {
  std::string s(kSyncBegin);
  if (tooSmall()) {
    noticeBytes(s);
  } else {
    drawCells(s, frame);
    drawStatus(s);
    placeCursor(s, frame);
  }
  if (s.size() == kSyncBegin.size()) return {};
  s += kSyncEnd;
  return s;
}

// A terminal one row short shows the screen's last row once the program uses it (a question on
// row 24 answered, a key wait on row 25), so that the user sees what the program showed last and
// where it waits; the first row, which a clear starts from, otherwise. A change repaints in full.
void Display::chooseView(const Frame& frame) {
  int top = 0;
  if (rows_ < kScreenRows) {
    const auto last = frame.cells.begin() + (kScreenRows - 1) * kScreenCols;
    const bool used =
        std::any_of(last, frame.cells.end(), [](std::uint8_t b) { return b != kBlankCell; });
    top = used || frame.row == kScreenRows ? 1 : 0;
  }
  if (top == top_) return;
  top_ = top;
  haveLast_ = false;
}

int Display::terminalRow(int screenRow) const {
  return std::clamp(screenRow - top_, 1, std::min(rows_, kScreenRows));
}

void Display::drawCells(std::string& s, const Frame& frame) {
  chooseView(frame);
  const bool full = !haveLast_;
  if (full) {
    s += kReset;
    posKnown_ = false;
    statusSent_.clear();
  }
  const int last = std::min(rows_ + top_, kScreenRows);
  for (int r = 1 + top_; r <= last; ++r) drawRow(s, frame, r, full);
  last_ = frame;
  haveLast_ = true;
}

void Display::drawRow(std::string& s, const Frame& frame, int row, bool full) {
  static constexpr auto kBlankRow = [] {
    std::array<std::uint8_t, kScreenCols> blank{};
    blank.fill(kBlankCell);
    return blank;
  }();
  const std::uint8_t* now = frame.cells.data() + (row - 1) * kScreenCols;
  // After ED 2 the terminal's row is blank.
  const std::uint8_t* was = full ? kBlankRow.data() : last_.cells.data() + (row - 1) * kScreenCols;
  int first = 0;
  while (first < kScreenCols && now[first] == was[first]) ++first;
  if (first == kScreenCols) return;
  int last = kScreenCols - 1;
  while (now[last] == was[last]) --last;
  int blankFrom = kScreenCols;
  while (blankFrom > 0 && now[blankFrom - 1] == kBlankCell) --blankFrom;
  const int eraseFrom = std::max(blankFrom, first);
  const bool erase = last - eraseFrom + 1 >= kEraseCells;
  const int end = erase ? eraseFrom : last + 1;
  const int at = row - top_;
  for (int c = first; c < end; ++c) {
    if (now[c] == was[c]) continue;
    moveTo(s, at, c + 1, now);
    putGlyph(s, now[c], c + 1);
  }
  if (erase) {
    moveTo(s, at, eraseFrom + 1, now);
    s += kEraseLine;
  }
}

void Display::moveTo(std::string& s, int row, int col, const std::uint8_t* cells) {
  if (posKnown_ && posRow_ == row && posCol_ == col) return;
  const int gap = col - posCol_;
  const bool bridge = cells != nullptr && posKnown_ && posRow_ == row && gap > 0 &&
                      gap <= kBridgeCells &&
                      std::all_of(cells + posCol_ - 1, cells + col - 1, oneByteGlyph);
  if (bridge) {
    // The cells in between are unchanged: sending them again moves the cursor for less.
    for (int c = posCol_; c < col; ++c) s += cp437Glyph(cells[c - 1]);
  } else {
    appendCup(s, row, col);
  }
  posKnown_ = true;
  posRow_ = row;
  posCol_ = col;
}

void Display::putGlyph(std::string& s, std::uint8_t byte, int col) {
  const std::string_view glyph = cp437Glyph(byte);
  s += glyph;
  // A symbol outside ASCII may be drawn wider, and in the last column the cursor stays put:
  // either way the next glyph needs its own position.
  if (glyph.size() == 1 && col < kScreenCols) {
    ++posCol_;
  } else {
    posKnown_ = false;
  }
}

void Display::placeCursor(std::string& s, const Frame& frame) {
  if (!frame.cursorShown) {
    if (shownSent_ != false) s += kHide;
    shownSent_ = false;
    return;
  }
  moveTo(s, terminalRow(frame.row), std::min(frame.col, kScreenCols), nullptr);
  if (shapeSent_ != frame.shape) s += shapeSequence(frame.shape, linux_);
  if (shownSent_ != true) s += kShow;
  shapeSent_ = frame.shape;
  shownSent_ = true;
}

void Display::noticeBytes(std::string& s) {
  if (noticeShown_) return;
  // Short enough for one row down to 40 columns; narrower, it breaks at blanks.
  std::string text = "lofra needs 80 x 24; this is ";
  appendNumber(text, cols_);
  text += " x ";
  appendNumber(text, rows_);
  s += kReset;
  s += kHide;
  statusSent_.clear();
  // Broken at blanks to the terminal's width, so that no part runs off its right edge.
  const std::size_t width = static_cast<std::size_t>(std::max(cols_, 1));
  std::string_view rest = text;
  int row = 0;
  while (!rest.empty() && row < std::max(rows_, 1)) {
    std::size_t take = std::min(rest.size(), width);
    if (take < rest.size()) {
      const std::size_t blank = rest.substr(0, take + 1).rfind(' ');
      if (blank != std::string_view::npos && blank > 0) take = blank;
    }
    appendCup(s, ++row, 1);
    s += rest.substr(0, take);
    rest.remove_prefix(take);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  noticeRows_ = row;
  noticeShown_ = true;
  haveLast_ = false;
  posKnown_ = false;
  shownSent_ = false;
  shapeSent_.reset();
}

}  // namespace lofra
