/*
 * Turns arbitrary bytes into text for a terminal or a shell command. shownSafely walks the text by
 * the lengths sequenceAt gives, copying whole sequences and escaping a single byte wherever it
 * gets 0. shellWord puts quotes around that result, while systemPath only swaps separators and
 * escapes nothing.
 */
#include "base/escaping.h"

#include <cstdint>
#include <cstdio>

namespace lofra {

namespace {

// The length of the UTF-8 sequence at text[at], 0 when it is not a valid one or encodes a
// control character (C1, U+0080 to U+009F, which terminals may obey).
std::size_t sequenceAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return lead < 32 || lead == 127 ? 0 : 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  // C0 and C1 could only lead overlong two-byte forms, so the range starts at C2 and the overlong
  // check below needs only lengths 3 and 4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF || (code >= 0x80 && code <= 0x9F)) return 0;
  return length;
}

}  // namespace

std::string shownSafely(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (std::size_t length = sequenceAt(text, at)) {
      shown.append(text.substr(at, length));
      at += length;
      continue;
    }
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[at]));
    shown += escape;
    // Only one byte is passed over, so those behind it are judged afresh: C2 9B (U+009B) comes out
    // as \xC2\x9B.
    ++at;
  }
  return shown;
}

std::string shellWord(std::string_view text, Shell shell) {
  if (shell == Shell::windows) return '"' + shownSafely(text) + '"';
  std::string word = "'";
  for (char c : shownSafely(text)) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
      // 'it'\''s'.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string systemPath(std::string_view path, Shell shell) {
  std::string shown(path);
  if (shell == Shell::windows) {
    for (char& c : shown) {
      if (c == '/') c = '\\';
    }
  }
  return shown;
}

}  // namespace lofra
