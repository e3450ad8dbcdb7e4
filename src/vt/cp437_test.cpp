/*
 * Checks the byte-to-glyph table from both sides. A small UTF-8 decoder turns each glyph back into
 * a code point, which is then looked up in reverse, compared with known symbols or held against
 * the control ranges. The last test runs whole escape sequences, then each single byte, through
 * the stream filter.
 */
#include "vt/cp437.h"

#include <gtest/gtest.h>

#include <optional>

namespace lofra {
namespace {

// Decodes a glyph that must be exactly one well-formed UTF-8 code point.
std::optional<char32_t> decodeOne(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  // The lead byte alone tells the length; 0x80 to 0xBF only continue a glyph, so they give 0 and
  // are refused.
  std::size_t size = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (size == 0 || size != s.size()) return std::nullopt;
  // The mask keeps the lead byte's payload: for E2 86 90, size 3 masks with 0x0F and leaves 2, and
  // the two steps below make 0x86, then 0x2190.
  char32_t cp = size == 1 ? b0 : b0 & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  return cp;
}

TEST(Cp437, EveryByteRoundTripsThroughItsGlyph) {
  for (int b = 1; b < 255; ++b) {
    const auto cp = decodeOne(cp437Glyph(static_cast<std::uint8_t>(b)));
    ASSERT_TRUE(cp.has_value()) << "byte " << b;
    // The reverse lookup returns the lowest match, so two bytes sharing a glyph would fail here at
    // the higher one.
    EXPECT_EQ(cp437Byte(*cp), b) << "byte " << b;
  }
  // 0 and 255 are blanks that read back as the blank.
  EXPECT_EQ(cp437Glyph(0), " ");
  EXPECT_EQ(cp437Glyph(255), " ");
  EXPECT_EQ(cp437Byte(U' '), 32);
  EXPECT_EQ(cp437Byte(U'\u00A0'), -1);
}

TEST(Cp437, NoGlyphCanActOnTheTerminal) {
  for (int b = 0; b < 256; ++b) {
    const std::string_view g = cp437Glyph(static_cast<std::uint8_t>(b));
    for (unsigned char c : g) {
      EXPECT_FALSE(c < 0x20 || c == 0x7F) << "byte " << b;
    }
    const auto cp = decodeOne(g);
    ASSERT_TRUE(cp.has_value()) << "byte " << b;
    // In UTF-8 a C1 control is C2 and a byte from 80 to 9F, which passes the byte check above;
    // only the decoded value shows it.
    EXPECT_FALSE(*cp >= 0x80 && *cp < 0xA0) << "byte " << b << " is a C1 control";
    EXPECT_NE(*cp, U'\uFE0F') << "byte " << b;
  }
}

TEST(Cp437, PcSymbolsForControlBytes) {
  struct Case {
    std::uint8_t byte;
    char32_t symbol;
  };
  const Case cases[] = {{1, U'\u263A'},   {7, U'\u2022'},   {13, U'\u266A'},  {16, U'\u25BA'},
                        {17, U'\u25C4'},  {27, U'\u2190'},  {127, U'\u2302'}, {176, U'\u2591'},
                        {196, U'\u2500'}, {219, U'\u2588'}, {254, U'\u25A0'}, {65, U'A'}};
  for (const Case& c : cases) {
    // An empty optional equals no symbol, so a malformed glyph fails here without being
    // dereferenced.
    EXPECT_EQ(decodeOne(cp437Glyph(c.byte)), c.symbol) << "byte " << int{c.byte};
  }
}

TEST(Cp437, APlainTerminalGetsEveryByteThatWouldActAsItsGlyph) {
  struct Case {
    const char* what;
    std::string_view bytes;
    std::string_view sent;
  };
  // The 8-bit CSI literal is split because \x would take the 2 as a further hex digit; the
  // explicit length 4 keeps the text from ending at its zero byte.
  const Case cases[] = {
      {"nothing", "", ""},
      {"text and the stream's own controls", "Ab ~\r\n\tz\a", "Ab ~\r\n\tz\a"},
      {"OSC ended by BEL", "x\x1b]0;T\a", "x\u2190]0;T\a"},
      {"CSI", "\x1b[2J", "\u2190[2J"},
      {"8-bit CSI",
       "\x9b"
       "2J",
       "\u00A2"
       "2J"},
      {"DCS ended by ST", "\x1bPq\x1b\\", "\u2190Pq\u2190\\"},
      {"C0 bytes that move or clear", "\x08\x0b\x0c\x1c\x1f", "\u25D8\u2642\u2640\u221F\u25BC"},
      {"DEL, the blanks of 0 and 255, and a high byte", std::string_view("\x7f\0\xff\xb0", 4),
       "\u2302  \u2591"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendForPlainTerminal(c.bytes, out);
    EXPECT_EQ(out, c.sent) << c.what;
  }
  // Every byte: as it stands where the terminal's acting on it is wanted, its glyph elsewhere;
  // and what out held stays in front.
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const bool kept = (b >= 32 && b <= 126) || b == 7 || b == 9 || b == 10 || b == 13;
    std::string out = "ab";
    appendForPlainTerminal(std::string_view(&byte, 1), out);
    const std::string expected =
        "ab" +
        (kept ? std::string(1, byte) : std::string(cp437Glyph(static_cast<std::uint8_t>(b))));
    EXPECT_EQ(out, expected) << "byte " << b;
  }
}

}  // namespace
}  // namespace lofra
