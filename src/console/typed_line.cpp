#include "console/typed_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/run_end.h"

namespace lofra {

// Every report address from this file carries its number (see CallFile).
static_assert(callFileOf(__FILE__) == CallFile::typedLine);

namespace {

constexpr std::size_t kMaxReply = 255;
constexpr std::size_t kMaxGroup = 16;
constexpr char kBlank = ' ';

// What a key does to the reply.
enum class Action : std::uint8_t {
  pass,       // not even the pending group is put in
  character,  // joins the pending group
  bell,
  silent,  // only puts the pending group in
  wordLeft,
  eraseToEnd,
  wordRight,
  toStart,
  finish,
  toEnd,
  eraseReply,
  right,
  left,
  deleteLeft,
  tab,
  toggleInsert,
  nothing,
  deleteAt,
  breakRun,
  inputEnded,
};

// A key's entry: its action, and whether insert mode goes off before it. The moves, the erasures,
// Enter and Ctrl-J switch it off; the deletions, Tab, Ctrl-T, Ins and the bells keep it.
struct Edit {
  Action action = Action::pass;  // what an unlisted code does
  bool insertOff = false;
};

using A = Action;
constexpr Edit off(Action action) {
  return {action, true};
}

constexpr std::array<Edit, 32> kControlKeys = {{
    {A::pass},       {A::character},     off(A::wordLeft),  {A::breakRun},       // 0-3
    {A::character},  off(A::eraseToEnd), off(A::wordRight), {A::bell},           // 4-7
    {A::deleteLeft}, {A::tab},           off(A::nothing),   off(A::toStart),     // 8-11
    {A::bell},       off(A::finish),     off(A::toEnd),     {A::character},      // 12-15
    {A::character},  {A::character},     {A::toggleInsert}, {A::character},      // 16-19
    {A::nothing},    off(A::eraseReply), {A::character},    {A::character},      // 20-23
    {A::character},  {A::character},     {A::character},    off(A::eraseReply),  // 24-27
    off(A::right),   off(A::left),       {A::bell},         {A::bell},           // 28-31
}};

constexpr std::array<Edit, 256> kExtendedKeys = [] {
  std::array<Edit, 256> t{};
  auto set = [&t](int from, int to, Action a) {
    for (int c = from; c <= to; ++c) t[c] = {a};
  };
  set(ext::kF1, ext::kF10, A::silent);
  set(ext::kF11, ext::kF12, A::silent);
  for (std::uint8_t c :
       {ext::kUp, ext::kDown, ext::kPgUp, ext::kPgDn, ext::kShiftTab, ext::kCtrlHome,
        ext::kCtrlPgDn, ext::kCtrlPgUp, ext::kCtrlPrtSc, ext::kCtrl2}) {
    t[c] = {A::bell};
  }
  for (std::uint8_t c : ext::kAltLetter) t[c] = {A::bell};
  set(ext::kAlt1, ext::kAltEquals, A::bell);
  set(ext::kShiftF1, ext::kAltF1 + 9, A::bell);
  set(ext::kShiftF11, ext::kAltF12, A::bell);
  t[ext::kCtrlLeft] = off(A::wordLeft);
  t[ext::kCtrlRight] = off(A::wordRight);
  t[ext::kCtrlEnd] = off(A::eraseToEnd);
  t[ext::kHome] = off(A::toStart);
  t[ext::kEnd] = off(A::toEnd);
  t[ext::kLeft] = off(A::left);
  t[ext::kRight] = off(A::right);
  t[ext::kIns] = {A::toggleInsert};
  t[ext::kDel] = {A::deleteAt};
  return t;
}();

Edit editOf(Key key) {
  switch (key.kind) {
    case Key::Kind::character:
      return key.code < kControlKeys.size() ? kControlKeys[key.code] : Edit{A::character};
    case Key::Kind::extended:
      return kExtendedKeys[key.code];
    case Key::Kind::breakKey:
      return {A::breakRun};
    case Key::Kind::endOfInput:
      return {A::inputEnded};
  }
  return {};
}

bool isWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// One reply being typed. It keeps no row or column: the screen cursor is moved only by putting
// glyphs and by stepping back one cell, so a scroll carries the reply and the editor together.
class LineEditor {
 public:
  LineEditor(Screen& screen, KeySource& keys, const CallSite& at)
      : screen_(screen), keys_(keys), at_(at) {}
  std::string run();
  // The bytes typed that the reply had no room for.
  std::size_t dropped() const { return dropped_; }

 private:
  void act(Action action);
  void stepBack(std::size_t cells);
  void rightEdge();
  void repaint(std::size_t first, std::size_t oldIndex, std::size_t oldLength);
  void putIn(std::string_view group);
  void flush();
  void moveTo(std::size_t index);
  void removeAt(std::size_t pos);
  void deleteLeft();
  void left();
  void right();
  void wordLeft();
  void wordRight();

  Screen& screen_;
  KeySource& keys_;
  const CallSite at_;  // a copy: the caller's call site may be a temporary
  std::string reply_;
  std::size_t index_ = 0;
  bool insert_ = false;
  std::string pending_;
  std::size_t dropped_ = 0;
};

std::string LineEditor::run() {
  rightEdge();
  screen_.showCursor(false);
  for (;;) {
    // A burst of typed keys is gathered and repainted once; a single keystroke shows at once.
    if (!pending_.empty() && !keys_.keyWaiting()) flush();
    screen_.showCursor(true, insert_ ? CursorShape::block : CursorShape::underline);
    const Key key = keys_.waitKey();
    screen_.showCursor(false);
    const Edit edit = editOf(key);
    if (edit.action == A::pass) continue;
    if (edit.action == A::character) {
      if (pending_.size() == kMaxGroup) flush();
      pending_.push_back(static_cast<char>(key.code));
      continue;
    }
    flush();
    if (edit.insertOff) insert_ = false;
    if (edit.action == A::finish) return reply_;
    act(edit.action);
  }
}

void LineEditor::act(Action action) {
  switch (action) {
    case A::bell:
      screen_.bell();
      break;
    case A::wordLeft:
      wordLeft();
      break;
    case A::wordRight:
      wordRight();
      break;
    case A::eraseToEnd: {
      const std::size_t oldLength = reply_.size();
      reply_.resize(index_);
      repaint(index_, index_, oldLength);
      break;
    }
    case A::toStart:
      moveTo(0);
      break;
    case A::toEnd:
      moveTo(reply_.size());
      break;
    case A::eraseReply: {
      const std::size_t oldIndex = index_, oldLength = reply_.size();
      reply_.clear();
      index_ = 0;
      repaint(0, oldIndex, oldLength);
      break;
    }
    case A::right:
      right();
      break;
    case A::left:
      left();
      break;
    case A::deleteLeft:
      deleteLeft();
      break;
    case A::tab:
      putIn(std::string(8 - index_ % 8, kBlank));
      break;
    case A::toggleInsert:
      insert_ = !insert_;
      break;
    case A::deleteAt:
      if (index_ < reply_.size()) removeAt(index_);
      break;
    case A::breakRun:
      // The cursor is left right behind the text typed so far.
      moveTo(reply_.size());
      breakEnd();
    case A::inputEnded:
      moveTo(reply_.size());
      raiseRunTimeError(kPastEnd, "standard input ended before the answer to a question did", at_);
    default:
      break;  // silent keys and the ones that do nothing
  }
}

void LineEditor::stepBack(std::size_t cells) {
  for (; cells > 0; --cells) {
    const CursorPos pos = screen_.cursorPosition();
    if (pos.col > kScreenCols) {
      screen_.moveCursor(pos.row, kScreenCols);
    } else if (pos.col > 1) {
      screen_.moveCursor(pos.row, pos.col - 1);
    } else {
      screen_.moveCursor(pos.row - 1, kScreenCols);
    }
  }
}

// The cursor never waits in the pending column: the cell of the cursor index is put again, so
// the screen wraps (and scrolls) now, and the cursor steps back onto column 1 of the next row.
void LineEditor::rightEdge() {
  if (screen_.cursorPosition().col <= kScreenCols) return;
  screen_.putGlyph(static_cast<std::uint8_t>(index_ < reply_.size() ? reply_[index_] : kBlank));
  stepBack(1);
}

// Rewrites the reply from the first position whose display may have changed, blanks the cells a
// shortened reply left behind, and brings the cursor to the cursor index.
void LineEditor::repaint(std::size_t first, std::size_t oldIndex, std::size_t oldLength) {
  stepBack(oldIndex - first);
  for (std::size_t i = first; i < reply_.size(); ++i) {
    screen_.putGlyph(static_cast<std::uint8_t>(reply_[i]));
  }
  if (reply_.size() < oldLength) {
    const std::size_t freed = oldLength - reply_.size();
    for (std::size_t i = 0; i < freed; ++i) screen_.putGlyph(kBlank);
    stepBack(freed);
  }
  if (index_ == reply_.size()) {
    rightEdge();
  } else {
    stepBack(reply_.size() - index_);
  }
}

// A group that would take the reply past 255 bytes is dropped whole; bytes that only overwrite
// are never refused.
void LineEditor::putIn(std::string_view group) {
  const std::size_t n = group.size(), oldIndex = index_, oldLength = reply_.size();
  if (insert_) {
    if (oldLength + n > kMaxReply) {
      dropped_ += n;
      screen_.bell();
      return;
    }
    reply_.insert(index_, group);
  } else {
    if (index_ + n > kMaxReply) {
      dropped_ += n;
      screen_.bell();
      return;
    }
    reply_.replace(index_, std::min(n, oldLength - index_), group);
  }
  index_ += n;
  repaint(oldIndex, oldIndex, oldLength);
}

void LineEditor::flush() {
  if (pending_.empty()) return;
  putIn(pending_);
  pending_.clear();
}

void LineEditor::moveTo(std::size_t index) {
  const std::size_t oldIndex = index_;
  index_ = index;
  repaint(oldIndex, oldIndex, reply_.size());
}

void LineEditor::removeAt(std::size_t pos) {
  const std::size_t oldIndex = index_, oldLength = reply_.size();
  reply_.erase(pos, 1);
  if (index_ > pos) --index_;
  repaint(pos, oldIndex, oldLength);
}

// At position 0 Backspace takes the byte under the cursor, as Delete does.
void LineEditor::deleteLeft() {
  if (index_ > 0) {
    removeAt(index_ - 1);
  } else if (!reply_.empty()) {
    removeAt(0);
  }
}

void LineEditor::left() {
  if (index_ == 0) return;
  stepBack(1);
  --index_;
}

// At the end of the reply Right types a blank, which joins the keys still to come.
void LineEditor::right() {
  if (index_ == reply_.size()) {
    pending_.push_back(kBlank);
    return;
  }
  screen_.putGlyph(static_cast<std::uint8_t>(reply_[index_]));
  ++index_;
  rightEdge();
}

void LineEditor::wordLeft() {
  std::size_t target = index_;
  while (target > 0 && !isWordByte(reply_[target - 1])) --target;
  while (target > 0 && isWordByte(reply_[target - 1])) --target;
  while (index_ > target) left();
}

void LineEditor::wordRight() {
  std::size_t target = index_;
  while (target < reply_.size() && isWordByte(reply_[target])) ++target;
  while (target < reply_.size() && !isWordByte(reply_[target])) ++target;
  while (index_ < target) right();
}

}  // namespace

std::string editReply(Screen& screen, KeySource& keys, const CallSite& at) {
  return LineEditor(screen, keys, at).run();
}

std::string readTypedLine(Screen& screen, KeySource& keys, std::string_view prompt,
                          const CallSite& at) {
  return readTypedLine(screen, keys, prompt, nullptr, at);
}

std::string readTypedLine(Screen& screen, KeySource& keys, std::string_view prompt,
                          std::size_t* dropped, const CallSite& at) {
  for (;;) {
    screen.write(prompt);
    screen.write("? ");
    LineEditor editor(screen, keys, at);
    const std::string reply = editor.run();
    if (dropped != nullptr) *dropped = editor.dropped();
    // The line end starts from the cell where Enter was pressed, not from the reply's end.
    screen.write("", true);
    if (std::optional<std::string> value = parseStringReply(reply)) return *value;
    screen.write("", true);
    screen.write("Redo from start", true);
  }
}

std::optional<std::string> parseStringReply(std::string_view reply) {
  std::size_t i = 0;
  while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\t' || reply[i] == '\n')) ++i;
  if (i < reply.size() && reply[i] == '"') {
    const std::size_t close = reply.find('"', i + 1);
    // An unclosed quote runs to the end, trailing blanks and all.
    if (close == std::string_view::npos) return std::string(reply.substr(i + 1));
    std::size_t after = close + 1;
    while (after < reply.size() && reply[after] == ' ') ++after;
    if (after < reply.size()) return std::nullopt;
    return std::string(reply.substr(i + 1, close - i - 1));
  }
  // Only one value is asked for: a comma refuses the reply, whatever follows it.
  if (reply.find(',', i) != std::string_view::npos) return std::nullopt;
  std::string_view value = reply.substr(i);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return std::string(value);
}

}  // namespace lofra
