#include "vt/key_decoder.h"

#include <array>
#include <string_view>

#include "base/ascii.h"

namespace lofra {

namespace {

constexpr std::uint8_t kEsc = 0x1b;
// Long enough for any key a terminal sends; a longer sequence is garbage and is dropped whole.
constexpr std::size_t kMaxPending = 32;
// A terminal's string without its terminator ends here, so that a lost ST cannot swallow every
// key that follows.
constexpr std::size_t kMaxString = 4096;
constexpr std::uint8_t kBel = 0x07;

struct Mods {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// What a final byte, or the number before '~', names.
struct Named {
  enum class Kind : std::uint8_t { none, cursor, function, swallowed, shiftTab };
  Kind kind = Kind::none;
  std::uint8_t code = 0;      // cursor: the plain key's code; function: the F-key, 1 to 12
  std::uint8_t ctrlCode = 0;  // cursor: the code with Ctrl held, 0 where that is no key
  bool shifted = false;       // function: the number already means Shift with the key
};

constexpr Named cursorKey(std::uint8_t code, std::uint8_t ctrlCode = 0) {
  return {Named::Kind::cursor, code, ctrlCode, false};
}
constexpr Named functionKey(int number, bool shifted = false) {
  return {Named::Kind::function, static_cast<std::uint8_t>(number), 0, shifted};
}

// Keys named by the final byte of CSI X, CSI 1;m X and SS3 X.
constexpr std::array<Named, 128> kByFinal = [] {
  std::array<Named, 128> t{};
  t['A'] = cursorKey(ext::kUp);
  t['B'] = cursorKey(ext::kDown);
  t['C'] = cursorKey(ext::kRight, ext::kCtrlRight);
  t['D'] = cursorKey(ext::kLeft, ext::kCtrlLeft);
  t['H'] = cursorKey(ext::kHome, ext::kCtrlHome);
  t['F'] = cursorKey(ext::kEnd, ext::kCtrlEnd);
  t['E'] = t['G'] = Named{Named::Kind::swallowed};  // keypad 5 without Num Lock
  for (int f = 1; f <= 4; ++f) t['P' + f - 1] = functionKey(f);
  t['Z'] = Named{Named::Kind::shiftTab};
  return t;
}();

// Keys named by the number of CSI n~ (and rxvt's n^, n$, n@). Home and End come as 1/4 from
// the Linux console and as 7/8 from rxvt; rxvt sends Shift-F3 to Shift-F10 as 25 to 34.
constexpr std::array<Named, 35> kByNumber = [] {
  std::array<Named, 35> t{};
  t[1] = t[7] = cursorKey(ext::kHome, ext::kCtrlHome);
  t[2] = cursorKey(ext::kIns);
  t[3] = cursorKey(ext::kDel);
  t[4] = t[8] = cursorKey(ext::kEnd, ext::kCtrlEnd);
  t[5] = cursorKey(ext::kPgUp, ext::kCtrlPgUp);
  t[6] = cursorKey(ext::kPgDn, ext::kCtrlPgDn);
  constexpr std::array<int, 12> plain{11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (int f = 1; f <= 12; ++f) t[plain[f - 1]] = functionKey(f);
  constexpr std::array<int, 8> shifted{25, 26, 28, 29, 31, 32, 33, 34};
  for (int f = 3; f <= 10; ++f) t[shifted[f - 3]] = functionKey(f, true);
  return t;
}();

std::uint8_t functionCode(int f, Mods mods) {
  // The table's rows for F1-F10 and for F11-F12, in the order plain, Shift, Ctrl, Alt.
  constexpr std::array<int, 4> low{ext::kF1, ext::kShiftF1, ext::kCtrlF1, ext::kAltF1};
  constexpr std::array<int, 4> high{ext::kF11, ext::kShiftF11, ext::kCtrlF11, ext::kAltF11};
  const int row = mods.alt ? 3 : mods.ctrl ? 2 : mods.shift ? 1 : 0;
  return static_cast<std::uint8_t>(f <= 10 ? low[row] + f - 1 : high[row] + f - 11);
}

std::optional<Key> resolve(Named named, Mods mods) {
  switch (named.kind) {
    case Named::Kind::cursor:
      // Shift does not change a cursor key; Ctrl gives its own code where the table has one.
      if (mods.alt) return std::nullopt;
      if (mods.ctrl) {
        if (named.ctrlCode == 0) return std::nullopt;
        return Key::extended(named.ctrlCode);
      }
      return Key::extended(named.code);
    case Named::Kind::function:
      mods.shift = mods.shift || named.shifted;
      return Key::extended(functionCode(named.code, mods));
    case Named::Kind::shiftTab:
      if (mods.alt || mods.ctrl) return std::nullopt;
      return Key::extended(ext::kShiftTab);
    case Named::Kind::none:
    case Named::Kind::swallowed:
      return std::nullopt;
  }
  return std::nullopt;
}

// The numbers of a sequence's parameter bytes; -1 for one left out.
struct Params {
  std::array<int, 3> value{};
  int count = 0;
};

std::optional<Params> parseParams(std::string_view body) {
  Params p;
  if (body.empty()) return p;
  p.value[p.count++] = -1;
  for (char c : body) {
    if (c == ';') {
      if (p.count == static_cast<int>(p.value.size())) return std::nullopt;
      p.value[p.count++] = -1;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;  // private markers and sub-parameters
    int& v = p.value[p.count - 1];
    v = (v < 0 ? 0 : v) * 10 + (c - '0');
    if (v > 9999) return std::nullopt;
  }
  return p;
}

// xterm's modifier parameter: 1 plus the sum of these bits; Meta is taken as Alt.
constexpr int kShiftBit = 1;
constexpr int kAltBit = 2;
constexpr int kCtrlBit = 4;
constexpr int kMetaBit = 8;

bool addModifier(int m, Mods& mods) {
  if (m < 0) return true;
  if (m < 1 || m > 16) return false;
  const int bits = m - 1;
  mods.shift = mods.shift || (bits & kShiftBit) != 0;
  mods.alt = mods.alt || (bits & (kAltBit | kMetaBit)) != 0;
  mods.ctrl = mods.ctrl || (bits & kCtrlBit) != 0;
  return true;
}

bool isNumberedFinal(std::uint8_t c) {
  return c == '~' || c == '^' || c == '$' || c == '@';
}

std::optional<Key> numberedKey(const Params& p, std::uint8_t final, Mods mods) {
  if (p.count < 1 || p.count > 2 || p.value[0] < 0) return std::nullopt;
  if (p.count == 2 && (final != '~' || !addModifier(p.value[1], mods))) return std::nullopt;
  // rxvt says its modifiers with the final byte.
  mods.ctrl = mods.ctrl || final == '^' || final == '@';
  mods.shift = mods.shift || final == '$' || final == '@';
  if (p.value[0] >= static_cast<int>(kByNumber.size())) return std::nullopt;
  return resolve(kByNumber[p.value[0]], mods);
}

// rxvt's ESC [ a..d are Shift with the arrows, its ESC O a..d Ctrl with them.
bool isRxvtArrow(std::uint8_t c) {
  return c >= 'a' && c <= 'd';
}
Named rxvtArrow(std::uint8_t c) {
  return kByFinal['A' + (c - 'a')];
}

std::optional<Key> csiKey(std::string_view body, std::uint8_t final, bool alt) {
  const auto p = parseParams(body);
  if (!p) return std::nullopt;
  Mods mods{.alt = alt};
  if (isNumberedFinal(final)) return numberedKey(*p, final, mods);
  if (isRxvtArrow(final)) {
    if (p->count != 0) return std::nullopt;
    mods.shift = true;
    return resolve(rxvtArrow(final), mods);
  }
  if (p->count != 0) {
    // Only the form 1;m carries a modifier with a letter final.
    if (p->count != 2 || p->value[0] > 1 || p->value[0] == 0) return std::nullopt;
    if (!addModifier(p->value[1], mods)) return std::nullopt;
  }
  return resolve(kByFinal[final], mods);
}

std::optional<Key> ss3Key(std::string_view body, std::uint8_t final, bool alt) {
  const auto p = parseParams(body);
  if (!p) return std::nullopt;
  Mods mods{.alt = alt};
  if (isRxvtArrow(final)) {
    if (p->count != 0) return std::nullopt;
    mods.ctrl = true;
    return resolve(rxvtArrow(final), mods);
  }
  // Some terminals send the modifier alone (SS3 5D), others as 1;m.
  if (p->count == 1 && !addModifier(p->value[0], mods)) return std::nullopt;
  if (p->count == 2 && (p->value[0] > 1 || p->value[0] == 0 || !addModifier(p->value[1], mods))) {
    return std::nullopt;
  }
  if (p->count > 2) return std::nullopt;
  const Named named = kByFinal[final];
  if (named.kind == Named::Kind::shiftTab) return std::nullopt;
  return resolve(named, mods);
}

std::optional<Key> altKey(std::uint8_t c) {
  c = toLowerAscii(c);
  if (c >= 'a' && c <= 'z') return Key::extended(ext::kAltLetter[c - 'a']);
  if (c >= '1' && c <= '9') return Key::extended(static_cast<std::uint8_t>(ext::kAlt1 + c - '1'));
  if (c == '0') return Key::extended(ext::kAlt0);
  if (c == '-') return Key::extended(ext::kAltMinus);
  if (c == '=') return Key::extended(ext::kAltEquals);
  return std::nullopt;
}

// What one complete or cut-off sequence at the front of the pending bytes comes to.
struct Step {
  std::size_t length = 0;  // bytes consumed; 0 while the sequence needs more
  std::optional<Key> key;
  bool opensString = false;  // the bytes consumed introduce a string that runs to ST or BEL
};

std::uint8_t byteAt(std::string_view s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i]);
}

// At a timeout the bytes so far are all there is: a cut-off sequence is dropped.
Step cutOff(std::string_view s, bool final) {
  return final ? Step{s.size(), {}} : Step{};
}

// The Linux console's F1-F5: ESC [ [ A..E.
Step parseConsoleKey(std::string_view s, std::size_t at, bool alt, bool final) {
  if (at == s.size()) return cutOff(s, final);
  const std::uint8_t c = byteAt(s, at);
  if (c >= 'A' && c <= 'E') return {at + 1, resolve(functionKey(c - 'A' + 1), Mods{.alt = alt})};
  if (c >= 0x20 && c <= 0x7e) return {at + 1, {}};
  return {at, {}};
}

// Parameter and intermediate bytes, then a final byte. rxvt ends ESC [ 23$ with '$', which
// elsewhere is an intermediate byte; only a bare number before it counts as rxvt's form.
Step parseCsi(std::string_view s, std::size_t start, bool alt, bool final) {
  if (start < s.size() && s[start] == '[') return parseConsoleKey(s, start + 1, alt, final);
  bool bareNumber = true;
  for (std::size_t i = start; i < s.size(); ++i) {
    const std::uint8_t c = byteAt(s, i);
    const std::string_view body = s.substr(start, i - start);
    if (c == '$' && bareNumber && !body.empty()) return {i + 1, csiKey(body, c, alt)};
    if (c >= 0x40 && c <= 0x7e) return {i + 1, csiKey(body, c, alt)};
    if (c < 0x20 || c > 0x3f) return {i, {}};  // a byte that cannot stand in a sequence
    bareNumber = bareNumber && c >= '0' && c <= '9';
  }
  return cutOff(s, final);
}

Step parseSs3(std::string_view s, std::size_t start, bool alt, bool final) {
  for (std::size_t i = start; i < s.size(); ++i) {
    const std::uint8_t c = byteAt(s, i);
    if ((c >= '0' && c <= '9') || c == ';') continue;
    if (c >= 0x20 && c <= 0x7e) return {i + 1, ss3Key(s.substr(start, i - start), c, alt)};
    // ESC O and then a byte that no sequence holds was Alt-O, and the byte a key of its own.
    if (i == start && !alt) return {start, altKey('O')};
    return {i, {}};
  }
  if (final && s.size() == start && !alt) return {start, altKey('O')};
  return cutOff(s, final);
}

// Alt with a key that is not a sequence: ESC and the key's byte. Alt with a typed character
// outside ASCII sends its whole UTF-8 form, which goes as one.
Step parseAltByte(std::string_view s, bool final) {
  const std::uint8_t b = byteAt(s, 1);
  if (b < 0x80) return {2, altKey(b)};
  const std::size_t more = b >= 0xf8 ? 0 : b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
  for (std::size_t i = 2; i < 2 + more; ++i) {
    if (i == s.size()) return cutOff(s, final);
    if ((byteAt(s, i) & 0xc0) != 0x80) return {i, {}};
  }
  return {2 + more, {}};
}

// ESC P (DCS) and ESC X (SOS) are also what some terminals send for Alt+Shift+P and X. A
// string it is only when another byte follows within the Esc wait and is one that the answers
// begin with (a parameter or intermediate byte: "1$r", "!|", ">|"); a letter, a control byte
// or the timeout makes it the Alt key.
Step parseStringOrAlt(std::string_view s, bool final) {
  const std::uint8_t b = byteAt(s, 1);
  if (s.size() == 2) return final ? Step{2, altKey(b)} : Step{};
  const std::uint8_t next = byteAt(s, 2);
  if (next >= 0x20 && next <= 0x3f) return {2, {}, true};
  return {2, altKey(b)};
}

Step parseSequence(std::string_view s, bool final) {
  if (s.size() == 1) return final ? Step{1, Key::character(kEsc)} : Step{};
  const std::uint8_t b = byteAt(s, 1);
  if (b == '[') return parseCsi(s, 2, false, final);
  if (b == 'O') return parseSs3(s, 2, false, final);
  // OSC, APC and PM: no key begins so.
  if (b == ']' || b == '_' || b == '^') return {2, {}, true};
  if (b == 'P' || b == 'X') return parseStringOrAlt(s, final);
  if (b != kEsc) return parseAltByte(s, final);
  // ESC ESC: Alt with a sequence, or Alt-Esc, which is no key.
  if (s.size() == 2) return cutOff(s, final);
  if (s[2] == '[') return parseCsi(s, 3, true, final);
  if (s[2] == 'O') return parseSs3(s, 3, true, final);
  return {2, {}};
}

// A byte outside any sequence.
std::optional<Key> plainKey(std::uint8_t byte) {
  switch (byte) {
    case 0:
      return Key::extended(ext::kCtrl2);  // NUL: Ctrl-2, Ctrl-Space
    case 8:
    case 127:
      return Key::character(8);  // Backspace, whichever byte the terminal uses
    case 253:
      return std::nullopt;  // the one character code a poll never gives
    default:
      return Key::character(byte);
  }
}

// Where the pending bytes stand against the terminal's own key strings.
struct TerminalMatch {
  std::size_t length = 0;  // the longest string at the front of the pending bytes; 0 for none
  Key key;
  bool longer = false;  // the pending bytes may still grow into a longer string
};

TerminalMatch matchTerminalKey(const KeyStrings& keys, std::string_view pending) {
  TerminalMatch match;
  for (const KeyString& k : keys) {
    if (k.bytes.size() > pending.size()) {
      match.longer = match.longer || k.bytes.starts_with(pending);
    } else if (k.bytes.size() > match.length && pending.starts_with(k.bytes)) {
      match.length = k.bytes.size();
      match.key = k.key;
    }
  }
  return match;
}

}  // namespace

KeyDecoder::KeyDecoder(KeyStrings terminalKeys) {
  for (KeyString& k : terminalKeys) {
    // The first string for a byte sequence wins, as it does for 127.
    if (k.bytes == "\x7f") {
      if (!key127_) key127_ = k.key;
    } else if (k.bytes.size() >= 2 && k.bytes.size() <= kMaxPending &&
               static_cast<std::uint8_t>(k.bytes[0]) == kEsc) {
      terminalKeys_.push_back(std::move(k));
    }
  }
}

void KeyDecoder::push(std::uint8_t byte) {
  if (string_ != StringState::none) {
    pushInString(byte);
    return;
  }
  if (pending_.empty()) {
    if (byte == kEsc) {
      pending_.push_back(static_cast<char>(byte));
    } else if (byte == 127 && key127_) {
      keys_.push_back(*key127_);
    } else if (auto key = plainKey(byte)) {
      keys_.push_back(*key);
    }
    return;
  }
  if (pending_.size() >= kMaxPending && byte >= 0x20 && byte <= 0x3f) {
    overlong_ = true;  // still inside the runaway sequence: consume it, keep nothing
    return;
  }
  pending_.push_back(static_cast<char>(byte));
  decodePending(false);
}

// Bytes 128-159 are not looked for as the 8-bit ST: inside UTF-8 characters they are typed.
void KeyDecoder::pushInString(std::uint8_t byte) {
  if (string_ == StringState::escape) {
    string_ = StringState::none;
    if (byte == '\\') return;  // ST
    // A lost terminator: the ESC begins whatever comes next.
    push(kEsc);
    push(byte);
    return;
  }
  if (byte == kBel) {
    string_ = StringState::none;
  } else if (byte == kEsc) {
    string_ = StringState::escape;
  } else if (++stringBytes_ >= kMaxString) {
    string_ = StringState::none;
  }
}

void KeyDecoder::timeout() {
  if (string_ == StringState::escape) {
    // ESC alone after a string cut off: the Esc key, which also ends the string.
    string_ = StringState::none;
    push(kEsc);
  }
  decodePending(true);
}

std::optional<Key> KeyDecoder::pop() {
  if (keys_.empty()) return std::nullopt;
  Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::reset() {
  pending_.clear();
  overlong_ = false;
  string_ = StringState::none;
  keys_.clear();
}

void KeyDecoder::decodePending(bool final) {
  while (!pending_.empty()) {
    // The terminal's own strings come first: the built-in tables see the bytes only once they
    // can no longer be one of them.
    const TerminalMatch match = matchTerminalKey(terminalKeys_, pending_);
    if (match.longer && !final) return;
    Step step = match.length > 0 ? Step{match.length, match.key} : parseSequence(pending_, final);
    if (step.length == 0) return;
    if (step.key && !overlong_) keys_.push_back(*step.key);
    if (step.opensString) {
      string_ = StringState::body;
      stringBytes_ = 0;
    }
    // The bytes after a cut-off sequence are keys of their own: decode them afresh.
    const std::string rest = pending_.substr(step.length);
    pending_.clear();
    overlong_ = false;
    for (char c : rest) push(static_cast<std::uint8_t>(c));
  }
}

}  // namespace lofra
