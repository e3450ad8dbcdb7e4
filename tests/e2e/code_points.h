// UTF-8 as a terminal reads what the program sent it: to find what could act on the terminal
// among the glyphs, whose continuation bytes may have any value from 0x80 to 0xBF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace lofra::e2e {

// One UTF-8 sequence at the start of s: its code point and length, or length 0 when invalid.
inline std::pair<char32_t, std::size_t> codePoint(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t length = b(0) < 0x80    ? 1
                             : b(0) >= 0xf0 ? 4
                             : b(0) >= 0xe0 ? 3
                             : b(0) >= 0xc2 ? 2
                                            : 0;
  if (length == 0 || length > s.size()) return {0, 0};
  char32_t cp = length == 1 ? b(0) : b(0) & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xc0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i) & 0x3f);
  }
  return {cp, length};
}

// The UTF-8 of a code point below U+10000, as a test writes down a glyph it expects.
inline std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

}  // namespace lofra::e2e
