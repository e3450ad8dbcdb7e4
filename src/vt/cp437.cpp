#include "vt/cp437.h"

#include <array>

namespace lofra {

namespace {

// The PC's symbols for the bytes below 32; 0 is a blank cell.
constexpr std::array<char32_t, 32> kLow = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

// Bytes 128 to 255; 255 (a no-break space on the PC) is drawn as a plain blank.
constexpr std::array<char32_t, 128> kHigh = {
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U' ',
};

constexpr char32_t codePointOf(int byte) {
  if (byte < 32) return kLow[byte];
  if (byte == 127) return U'\u2302';
  if (byte >= 128) return kHigh[byte - 128];
  return static_cast<char32_t>(byte);
}

struct Utf8 {
  char bytes[4] = {};
  std::uint8_t size = 0;
};

constexpr Utf8 encode(char32_t cp) {
  Utf8 u;
  if (cp < 0x80) {
    u.bytes[0] = static_cast<char>(cp);
    u.size = 1;
  } else if (cp < 0x800) {
    u.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    u.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    u.size = 2;
  } else {
    // Every symbol of the table lies below U+10000.
    u.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    u.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    u.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    u.size = 3;
  }
  return u;
}

constexpr std::array<Utf8, 256> makeGlyphs() {
  std::array<Utf8, 256> glyphs{};
  for (int b = 0; b < 256; ++b) glyphs[b] = encode(codePointOf(b));
  return glyphs;
}

constexpr std::array<Utf8, 256> kGlyphs = makeGlyphs();

// The bytes a terminal without escapes gets as they stand: the text, and the controls whose
// effect is the stream's own (its line ends, its tab stops, the bell).
constexpr std::array<bool, 256> makeKept() {
  std::array<bool, 256> kept{};
  for (int b = 32; b <= 126; ++b) kept[b] = true;
  for (int b : {7, 9, 10, 13}) kept[b] = true;
  return kept;
}

constexpr std::array<bool, 256> kKept = makeKept();

}  // namespace

std::string_view cp437Glyph(std::uint8_t byte) {
  const Utf8& g = kGlyphs[byte];
  return {g.bytes, g.size};
}

void appendForPlainTerminal(std::string_view bytes, std::string& out) {
  // One pass: the runs of bytes kept go in whole, so the usual text costs one append.
  out.reserve(out.size() + bytes.size());
  const char* run = bytes.data();
  const char* const end = run + bytes.size();
  for (const char* at = run; at < end; ++at) {
    const auto byte = static_cast<std::uint8_t>(*at);
    if (kKept[byte]) continue;
    out.append(run, at);
    out.append(cp437Glyph(byte));
    run = at + 1;
  }
  out.append(run, end);
}

int cp437Byte(char32_t codePoint) {
  // 0 and 255 share the blank with 32, which is the one that reads back.
  for (int b = 1; b < 255; ++b) {
    if (codePointOf(b) == codePoint) return b;
  }
  return -1;
}

}  // namespace lofra
