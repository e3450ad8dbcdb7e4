// The glyph of every cell byte: code page 437, encoded as UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

namespace lofra {

// UTF-8 for the symbol of a byte; 0 and 255 are a blank, 32 to 126 are themselves.
std::string_view cp437Glyph(std::uint8_t byte);

// The byte whose glyph is this code point, or -1 (tests read the screen back with it).
int cp437Byte(char32_t codePoint);

}  // namespace lofra
