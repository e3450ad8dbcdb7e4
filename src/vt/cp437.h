// The glyph of every cell byte: code page 437, encoded as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lofra {

// UTF-8 for the symbol of a byte; 0 and 255 are a blank, 32 to 126 are themselves.
std::string_view cp437Glyph(std::uint8_t byte);

// Appends what a terminal without escapes, written to as a stream, gets for bytes: printable
// ASCII, CR, LF, tab and bell as they stand, every other byte as its glyph.
void appendForPlainTerminal(std::string_view bytes, std::string& out);

// The byte whose glyph is this code point, or -1 (tests read the screen back with it).
int cp437Byte(char32_t codePoint);

}  // namespace lofra
