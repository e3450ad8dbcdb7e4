#include "vt/display.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "vt/cp437.h"

namespace lofra {

namespace {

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

// One composition: the bytes of a frame built in one string, against a copy of what is known.
class Composer {
 public:
  Composer(const Frame* last, const KnownTerminal& known, std::string_view status)
      : last_(last), k_(known), status_(status) {}

  Composition frame(const Frame& frame);
  Composition lastFrame(const Frame& frame);

 private:
  Composition done() { return {std::move(s_), k_, shows_}; }
  void chooseView(const Frame& frame);
  int terminalRow(int screenRow) const;
  void drawCells(const Frame& frame);
  void drawRow(const Frame& frame, int row, bool full);
  void moveTo(int row, int col, const std::uint8_t* cells);
  void putGlyph(std::uint8_t byte, int col);
  void placeCursor(const Frame& frame);
  void noticeBytes();
  void drawStatus();

  const Frame* last_;  // what the terminal shows; nullptr: nothing known
  KnownTerminal k_;
  std::string_view status_;  // the status row wanted
  std::string s_{kSyncBegin};
  bool shows_ = false;
};

Composition Composer::frame(const Frame& frame) {
  if (k_.tooSmall()) {
    noticeBytes();
  } else {
    drawCells(frame);
    drawStatus();
    placeCursor(frame);
  }
  if (s_.size() == kSyncBegin.size()) {
    s_.clear();
  } else {
    s_ += kSyncEnd;
  }
  return done();
}

Composition Composer::lastFrame(const Frame& frame) {
  if (k_.tooSmall()) {
    noticeBytes();
    // The shell goes on below the notice.
    appendCup(s_, std::min(k_.noticeRows + 1, std::max(k_.rows, 1)), 1);
  } else {
    drawCells(frame);
    drawStatus();
    moveTo(terminalRow(frame.row), std::min(frame.col, kScreenCols), nullptr);
  }
  s_ += kShow;
  s_ += k_.linuxConsole ? kLinuxShapeReset : kShapeReset;
  s_ += kWrapOn;
  s_ += kSyncEnd;
  k_.shownSent = true;
  k_.shapeSent.reset();
  return done();
}

// A terminal one row short shows the screen's last row once the program uses it (a question on
// row 24 answered, a key wait on row 25), so that the user sees what the program showed last and
// where it waits; the first row, which a clear starts from, otherwise. A change repaints in full.
void Composer::chooseView(const Frame& frame) {
  int top = 0;
  if (k_.rows < kScreenRows) {
    const auto last = frame.cells.begin() + (kScreenRows - 1) * kScreenCols;
    const bool used =
        std::any_of(last, frame.cells.end(), [](std::uint8_t b) { return b != kBlankCell; });
    top = used || frame.row == kScreenRows ? 1 : 0;
  }
  if (top == k_.top) return;
  k_.top = top;
  last_ = nullptr;
}

int Composer::terminalRow(int screenRow) const {
  return std::clamp(screenRow - k_.top, 1, std::min(k_.rows, kScreenRows));
}

void Composer::drawCells(const Frame& frame) {
  chooseView(frame);
  const bool full = last_ == nullptr;
  if (full) {
    s_ += kReset;
    k_.posKnown = false;
    k_.statusSent.clear();
  }
  const int last = std::min(k_.rows + k_.top, kScreenRows);
  for (int r = 1 + k_.top; r <= last; ++r) drawRow(frame, r, full);
  shows_ = true;
}

void Composer::drawRow(const Frame& frame, int row, bool full) {
  static constexpr auto kBlankRow = [] {
    std::array<std::uint8_t, kScreenCols> blank{};
    blank.fill(kBlankCell);
    return blank;
  }();
  const std::uint8_t* now = frame.cells.data() + (row - 1) * kScreenCols;
  // After ED 2 the terminal's row is blank.
  const std::uint8_t* was = full ? kBlankRow.data() : last_->cells.data() + (row - 1) * kScreenCols;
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
  const int at = row - k_.top;
  for (int c = first; c < end; ++c) {
    if (now[c] == was[c]) continue;
    moveTo(at, c + 1, now);
    putGlyph(now[c], c + 1);
  }
  if (erase) {
    moveTo(at, eraseFrom + 1, now);
    s_ += kEraseLine;
  }
}

void Composer::moveTo(int row, int col, const std::uint8_t* cells) {
  if (k_.posKnown && k_.posRow == row && k_.posCol == col) return;
  const int gap = col - k_.posCol;
  const bool bridge = cells != nullptr && k_.posKnown && k_.posRow == row && gap > 0 &&
                      gap <= kBridgeCells &&
                      std::all_of(cells + k_.posCol - 1, cells + col - 1, oneByteGlyph);
  if (bridge) {
    // The cells in between are unchanged: sending them again moves the cursor for less.
    for (int c = k_.posCol; c < col; ++c) s_ += cp437Glyph(cells[c - 1]);
  } else {
    appendCup(s_, row, col);
  }
  k_.posKnown = true;
  k_.posRow = row;
  k_.posCol = col;
}

void Composer::putGlyph(std::uint8_t byte, int col) {
  const std::string_view glyph = cp437Glyph(byte);
  s_ += glyph;
  // A symbol outside ASCII may be drawn wider, and in the last column the cursor stays put:
  // either way the next glyph needs its own position.
  if (glyph.size() == 1 && col < kScreenCols) {
    ++k_.posCol;
  } else {
    k_.posKnown = false;
  }
}

void Composer::placeCursor(const Frame& frame) {
  if (!frame.cursorShown) {
    if (k_.shownSent != false) s_ += kHide;
    k_.shownSent = false;
    return;
  }
  moveTo(terminalRow(frame.row), std::min(frame.col, kScreenCols), nullptr);
  if (k_.shapeSent != frame.shape) s_ += shapeSequence(frame.shape, k_.linuxConsole);
  if (k_.shownSent != true) s_ += kShow;
  k_.shapeSent = frame.shape;
  k_.shownSent = true;
}

void Composer::noticeBytes() {
  if (k_.noticeShown) return;
  // Short enough for one row down to 40 columns; narrower, it breaks at blanks.
  std::string text = "lofra needs 80 x 24; this is ";
  appendNumber(text, k_.cols);
  text += " x ";
  appendNumber(text, k_.rows);
  s_ += kReset;
  s_ += kHide;
  k_.statusSent.clear();
  // Broken at blanks to the terminal's width, so that no part runs off its right edge.
  const std::size_t width = static_cast<std::size_t>(std::max(k_.cols, 1));
  std::string_view rest = text;
  int row = 0;
  while (!rest.empty() && row < std::max(k_.rows, 1)) {
    std::size_t take = std::min(rest.size(), width);
    if (take < rest.size()) {
      const std::size_t blank = rest.substr(0, take + 1).rfind(' ');
      if (blank != std::string_view::npos && blank > 0) take = blank;
    }
    appendCup(s_, ++row, 1);
    s_ += rest.substr(0, take);
    rest.remove_prefix(take);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  k_.noticeRows = row;
  k_.noticeShown = true;
  last_ = nullptr;
  k_.posKnown = false;
  k_.shownSent = false;
  k_.shapeSent.reset();
}

// Below the screen, the difference from the row sent last: its digits change, the rest stays.
void Composer::drawStatus() {
  if (!k_.hasStatusRow() || status_ == k_.statusSent) return;
  std::size_t first = 0;
  while (first < status_.size() && first < k_.statusSent.size() &&
         status_[first] == k_.statusSent[first]) {
    ++first;
  }
  appendCup(s_, kScreenRows + 1, static_cast<int>(first) + 1);
  s_.append(status_, first);
  if (status_.size() < k_.statusSent.size()) s_ += kEraseLine;
  k_.statusSent = status_;
  k_.posKnown = false;
}

}  // namespace

void KnownTerminal::forget() {
  noticeShown = false;
  posKnown = false;
  shownSent.reset();
  shapeSent.reset();
  statusSent.clear();
}

Composition composeFrame(const Frame* last, const Frame& next, const KnownTerminal& known,
                         std::string_view status) {
  return Composer(last, known, status).frame(next);
}

Composition composeLastFrame(const Frame* last, const Frame& next, const KnownTerminal& known,
                             std::string_view status) {
  return Composer(last, known, status).lastFrame(next);
}

Display::Display(Output out) : out_(std::move(out)) {}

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
  if (cols == known_.cols && rows == known_.rows) return;
  known_.cols = cols;
  known_.rows = rows;
  invalidate();
}

void Display::setStatus(std::string_view text) {
  statusWanted_.assign(text.substr(0, static_cast<std::size_t>(std::max(known_.cols, 0))));
}

void Display::invalidate() {
  haveLast_ = false;
  known_.forget();
}

void Display::render(const Frame& frame, bool ring) {
  send(composeFrame(haveLast_ ? &last_ : nullptr, frame, known_, statusWanted_), frame, ring);
}

void Display::finish(const Frame& frame, bool ring) {
  send(composeLastFrame(haveLast_ ? &last_ : nullptr, frame, known_, statusWanted_), frame, ring);
}

void Display::send(Composition composed, const Frame& frame, bool ring) {
  known_ = composed.known;
  haveLast_ = composed.shows;
  if (composed.shows) last_ = frame;
  if (ring) composed.bytes += '\a';  // BEL
  if (!composed.bytes.empty()) out_(composed.bytes);
}

}  // namespace lofra
