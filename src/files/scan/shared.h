// The pieces of the bucket scan that every kernel and the line reader share: the search for the
// end of a line, and the compare of a line lowercased with a lowercase key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "files/line_bytes.h"

namespace lofra {

// The first 0, 10, 13 or 26 in [next, end), or end: the general line reader's search for the
// end of a line, made by the kernel that the searches of findPlainLine use.
const unsigned char* findStop(const unsigned char* next, const unsigned char* end);

// The same eight bytes at a time in a 64-bit word, for any machine: the portable kernel's, and
// the end of the wide kernels' searches, behind their last whole vector.
const unsigned char* findStopInWords(const unsigned char* next, const unsigned char* end);

// Whether the byte ends a line for the general reader: 0, 10, 13 or 26.
constexpr bool isStop(unsigned char byte) {
  return byte == 0 || byte == kLineFeed || byte == kReturn || byte == kEndMark;
}

// line (as read) lowercased equals the first length bytes of key, which is lowercase.
inline bool equalsLowered(const unsigned char* line, const unsigned char* key, std::size_t length) {
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t mine, theirs;
    std::memcpy(&mine, line + i, 8);
    std::memcpy(&theirs, key + i, 8);
    if (lowercase8(mine) != theirs) return false;
  }
  for (; i < length; ++i) {
    if (toLowerAscii(line[i]) != key[i]) return false;
  }
  return true;
}

}  // namespace lofra
