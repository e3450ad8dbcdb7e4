/*
 * Feeds made-up console key records to appendKeyBytes. The first test passes the bytes on through
 * KeyDecoder and compares key strings, so it holds the two sides to the same sequences; the second
 * compares the UTF-8 bytes themselves.
 */
#include "platform/windows/console_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt/key_decoder.h"

namespace lofra {
namespace {

// Builds a key-down record; typed is 0 for a key that types no character.
KEY_EVENT_RECORD press(WORD key, wchar_t typed, DWORD state = 0, WORD repeat = 1) {
  KEY_EVENT_RECORD record{};
  record.bKeyDown = TRUE;
  record.wRepeatCount = repeat;
  record.wVirtualKeyCode = key;
  record.uChar.UnicodeChar = typed;
  record.dwControlKeyState = state;
  return record;
}

// The key string of an extended key is a NUL and then its code. The list of characters keeps the
// NUL, at which a plain literal would end.
std::string ext(std::uint8_t code) {
  return std::string{'\0', static_cast<char>(code)};
}

// What the key decoder makes of the bytes of the records: the key strings of the keys.
std::vector<std::string> decoded(const std::vector<KEY_EVENT_RECORD>& records) {
  std::string bytes;
  // Shared by all records of one run, since a surrogate pair comes as two records.
  wchar_t pendingHigh = 0;
  for (const KEY_EVENT_RECORD& record : records) {
    windows::appendKeyBytes(record, bytes, pendingHigh);
  }
  KeyDecoder decoder;
  for (char byte : bytes) decoder.push(static_cast<std::uint8_t>(byte));
  // An ESC at the very end could still begin a sequence; the timeout tells the decoder that
  // nothing follows, which the Esc case needs.
  decoder.timeout();
  std::vector<std::string> keys;
  while (auto key = decoder.pop()) keys.push_back(key->keyString());
  return keys;
}

// Each key of the console reaches the program as the key the same key is on a terminal.
TEST(ConsoleKeys, EachKeyIsTheKeyATerminalsBytesMake) {
  constexpr DWORD kCtrl = LEFT_CTRL_PRESSED;
  constexpr DWORD kShift = SHIFT_PRESSED;
  constexpr DWORD kAlt = LEFT_ALT_PRESSED;
  struct Case {
    const char* what;
    std::vector<KEY_EVENT_RECORD> records;
    std::vector<std::string> keys;
  };
  // Some of the bytes behind these cases: Ctrl-Left has modifier 1 + 4 = 5 and becomes ESC [ 1;5D,
  // Shift-F1 becomes ESC [ 1;2P, and F10 is entry 5 of the high function keys, ESC [ 21~. AltGr
  // sets Ctrl with the right Alt, so its character gets no ESC in front.
  const Case cases[] = {
      {"letters and Enter",
       {press('A', L'a'), press('B', L'B', kShift), press(VK_RETURN, L'\r')},
       {"a", "B", "\r"}},
      {"Backspace, Tab, Esc",
       {press(VK_BACK, L'\b'), press(VK_TAB, L'\t'), press(VK_ESCAPE, 27)},
       {"\b", "\t", "\x1b"}},
      {"Ctrl-C as a key", {press('C', 3, kCtrl)}, {"\x03"}},
      {"the arrows",
       {press(VK_LEFT, 0), press(VK_RIGHT, 0), press(VK_UP, 0), press(VK_DOWN, 0)},
       {ext(ext::kLeft), ext(ext::kRight), ext(ext::kUp), ext(ext::kDown)}},
      {"Ctrl with the arrows, Home and End",
       {press(VK_LEFT, 0, kCtrl), press(VK_RIGHT, 0, kCtrl), press(VK_END, 0, kCtrl),
        press(VK_HOME, 0, kCtrl)},
       {ext(ext::kCtrlLeft), ext(ext::kCtrlRight), ext(ext::kCtrlEnd), ext(ext::kCtrlHome)}},
      {"Home, End, Ins, Del, PgUp, PgDn",
       {press(VK_HOME, 0), press(VK_END, 0), press(VK_INSERT, 0), press(VK_DELETE, 0),
        press(VK_PRIOR, 0), press(VK_NEXT, 0)},
       {ext(ext::kHome), ext(ext::kEnd), ext(ext::kIns), ext(ext::kDel), ext(ext::kPgUp),
        ext(ext::kPgDn)}},
      {"F1, F10, F12, Shift-F1",
       {press(VK_F1, 0), press(VK_F10, 0), press(VK_F12, 0), press(VK_F1, 0, kShift)},
       {ext(ext::kF1), ext(ext::kF10), ext(ext::kF12), ext(ext::kShiftF1)}},
      {"Shift-Tab", {press(VK_TAB, L'\t', kShift)}, {ext(ext::kShiftTab)}},
      {"Alt with a letter", {press('X', L'x', kAlt)}, {ext(ext::kAltLetter['x' - 'a'])}},
      {"AltGr types its character", {press('Q', L'@', RIGHT_ALT_PRESSED | kCtrl)}, {"@"}},
      {"a key held: its repeats", {press('Z', L'z', 0, 3)}, {"z", "z", "z"}},
      {"Shift alone, and a key going up, type nothing",
       {press(VK_SHIFT, 0, kShift),
        [] {
          // The record still carries a character, so only bKeyDown can be what keeps it silent.
          KEY_EVENT_RECORD up = press('A', L'a');
          up.bKeyDown = FALSE;
          return up;
        }()},
       {}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message; EXPECT_EQ lets the remaining cases run.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decoded(c.records), c.keys);
  }
}

// A character outside ASCII arrives as its UTF-8 bytes, a pair of surrogates as one character.
TEST(ConsoleKeys, CharactersOutsideAsciiComeAsUtf8) {
  std::string bytes;
  wchar_t pendingHigh = 0;
  // Key code 0 matches no named key, so only the typed character counts: 0xE9 becomes C3 A9.
  windows::appendKeyBytes(press(0, L'\u00e9'), bytes, pendingHigh);
  windows::appendKeyBytes(press(0, L'\u20ac'), bytes, pendingHigh);
  windows::appendKeyBytes(press(0, static_cast<wchar_t>(0xD83D)), bytes, pendingHigh);
  EXPECT_EQ(bytes, "\xc3\xa9\xe2\x82\xac");  // the high half waits for its low half
  // The halves join as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
  windows::appendKeyBytes(press(0, static_cast<wchar_t>(0xDE00)), bytes, pendingHigh);
  EXPECT_EQ(bytes, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace lofra
