// One key press as the program sees it, and the PC's extended key codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lofra {

// A key: its kind and its byte (the character, or the extended code).
struct Key {
  enum class Kind : std::uint8_t {
    character,   // a character byte: letters, digits, Enter 13, Esc 27, Backspace 8, Ctrl-A 1 ...
    extended,    // a key without a character: the key string is byte 0 and the code
    breakKey,    // Ctrl-Break: no key string at all
    endOfInput,  // a redirected standard input has no more bytes
  };
  Kind kind = Kind::character;
  std::uint8_t code = 0;

  // The four kinds of key, made by name.
  static constexpr Key character(std::uint8_t c) { return {Kind::character, c}; }
  static constexpr Key extended(std::uint8_t c) { return {Kind::extended, c}; }
  static constexpr Key breakKey() { return {Kind::breakKey, 0}; }
  static constexpr Key endOfInput() { return {Kind::endOfInput, 0}; }

  // The key string a key poll gives: one byte, byte 0 and the code, or empty.
  std::string keyString() const {
    switch (kind) {
      case Kind::character:
        return std::string(1, static_cast<char>(code));
      case Kind::extended:
        return std::string{'\0', static_cast<char>(code)};
      default:
        return {};
    }
  }
  bool operator==(const Key&) const = default;
};

// The bytes one key of the terminal in use sends, as its terminfo entry names them.
struct KeyString {
  std::string bytes;
  Key key;
};
using KeyStrings = std::vector<KeyString>;

// Extended key codes: the second byte of a two-byte key string.
namespace ext {
inline constexpr std::uint8_t kCtrl2 = 3, kShiftTab = 15;
inline constexpr std::uint8_t kF1 = 59, kF10 = 68, kF11 = 133, kF12 = 134;
inline constexpr std::uint8_t kShiftF1 = 84, kCtrlF1 = 94, kAltF1 = 104;
inline constexpr std::uint8_t kShiftF11 = 135, kShiftF12 = 136, kCtrlF11 = 137, kCtrlF12 = 138,
                              kAltF11 = 139, kAltF12 = 140;
inline constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                              kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
inline constexpr std::uint8_t kCtrlPrtSc = 114, kCtrlLeft = 115, kCtrlRight = 116, kCtrlEnd = 117,
                              kCtrlPgDn = 118, kCtrlHome = 119, kCtrlPgUp = 132;
inline constexpr std::uint8_t kAlt1 = 120, kAlt0 = 129, kAltMinus = 130, kAltEquals = 131;

// The codes of Alt with a letter, indexed by the letter a to z: the keyboard's three letter rows
// count on from Alt-Q 16, Alt-A 30 and Alt-Z 44.
inline constexpr std::array<std::uint8_t, 26> kAltLetter = [] {
  std::array<std::uint8_t, 26> codes{};
  constexpr std::array<std::pair<std::string_view, std::uint8_t>, 3> rows{
      {{"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}}};
  for (const auto& [letters, first] : rows) {
    for (std::size_t i = 0; i < letters.size(); ++i) {
      codes[letters[i] - 'a'] = static_cast<std::uint8_t>(first + i);
    }
  }
  return codes;
}();
}  // namespace ext

}  // namespace lofra
