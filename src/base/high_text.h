// What the bytes above 127 of a line show: whether they are UTF-8, and whether they hold a
// capital letter that only its own small letter would match if case above 127 folded.
#pragma once

#include <cstdint>
#include <string_view>

namespace lofra {

// The UTF-8 byte-order mark, with which some editors begin a file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// How a line's bytes above 127 read.
struct HighText {
  bool utf8 = false;     // every byte above 127 is part of a well-formed UTF-8 sequence
  bool capital = false;  // a capital letter above 127: in UTF-8 where utf8, else in Latin-1
};

// What the bytes above 127 of line show (a line of ASCII alone is UTF-8 without capitals).
HighText readHighText(std::string_view line);

// The lines of one side that hold bytes above 127 (a byte-order mark aside), how many of them
// are UTF-8 and how many hold a capital above 127.
struct HighLines {
  std::uint64_t lines = 0;
  std::uint64_t utf8 = 0;
  std::uint64_t capitals = 0;
  void note(std::string_view line) {
    const HighText seen = readHighText(line);
    ++lines;
    if (seen.utf8) ++utf8;
    if (seen.capital) ++capitals;
  }
  // The lines above 127 are nearly all UTF-8, or nearly none of them are: a tenth either way
  // leaves room for a stray line without calling the file one or the other.
  bool mostlyUtf8() const { return lines > 0 && utf8 * 10 >= lines * 9; }
  bool mostlyEightBit() const { return lines > 0 && utf8 * 10 <= lines; }
};

}  // namespace lofra
