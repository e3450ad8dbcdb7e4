#include "base/high_text.h"

namespace lofra {
namespace {

// A code point of a capital letter with a small one of its own: Latin-1's, Latin Extended-A's
// (the pairs stand capital first, on even points but for the stretch from U+0139 to U+0148 and
// the three from U+0179), Greek's and Cyrillic's.
bool isCapital(std::uint32_t point) {
  if (point >= 0xC0 && point <= 0xDE) return point != 0xD7;
  if (point >= 0x100 && point <= 0x137) return point % 2 == 0;
  if (point >= 0x139 && point <= 0x148) return point % 2 == 1;
  if (point >= 0x14A && point <= 0x177) return point % 2 == 0;
  if (point == 0x178 || point == 0x179 || point == 0x17B || point == 0x17D) return true;
  if (point >= 0x391 && point <= 0x3AB) return point != 0x3A2;
  return point >= 0x400 && point <= 0x42F;
}

// The sequence at line[at]: its code point and length, or a length of 0 where it is not
// well-formed UTF-8 (overlong forms, surrogates and points past U+10FFFF included).
struct Decoded {
  std::uint32_t point = 0;
  std::size_t length = 0;
};
Decoded decodeAt(std::string_view line, std::size_t at) {
  const auto lead = static_cast<unsigned char>(line[at]);
  std::size_t length = 0;
  std::uint32_t point = 0;
  std::uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07u, least = 0x10000;
  } else {
    return {};
  }
  if (line.size() - at < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(line[at + i]);
    if ((next & 0xC0u) != 0x80u) return {};
    point = point << 6 | (next & 0x3Fu);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return {};
  return {point, length};
}

}  // namespace

HighText readHighText(std::string_view line) {
  HighText utf8{true, false};
  bool latinCapital = false;
  for (std::size_t at = 0; at < line.size();) {
    const auto byte = static_cast<unsigned char>(line[at]);
    if (byte < 0x80) {
      ++at;
      continue;
    }
    if (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7) latinCapital = true;
    if (utf8.utf8) {
      const Decoded decoded = decodeAt(line, at);
      if (decoded.length > 0) {
        utf8.capital = utf8.capital || isCapital(decoded.point);
        at += decoded.length;
        continue;
      }
      utf8.utf8 = false;
    }
    ++at;
  }
  return utf8.utf8 ? utf8 : HighText{false, latinCapital};
}

}  // namespace lofra
