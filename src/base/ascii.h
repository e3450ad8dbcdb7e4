// The one case fold of the program: only the letters A to Z and a to z have a case; every other
// byte, those above 127 included, is its own lower and upper case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lofra {

// "A" to "Z" become "a" to "z"; every other byte stays.
constexpr unsigned char toLowerAscii(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32) : byte;
}

// "a" to "z" become "A" to "Z"; every other byte stays.
constexpr char toUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Eight bytes with A-Z made a-z at once: the high bit of a byte marks an A-Z below 128. Every
// step stays within its byte (no sum carries out of one, the shift moves 0x80 to 0x20 of the
// same byte), so the word may hold its bytes in either order.
constexpr std::uint64_t lowercase8(std::uint64_t bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  const std::uint64_t low7 = bytes & ~kHigh;
  const std::uint64_t atLeastA = low7 + kOnes * (0x80 - 'A');
  const std::uint64_t aboveZ = low7 + kOnes * (0x80 - 'Z' - 1);
  const std::uint64_t capitals = (atLeastA ^ aboveZ) & ~bytes & kHigh;
  return bytes | (capitals >> 2);
}

// The shared lowercase of a line, in place, eight bytes at a time: lines may be long. The words
// go back as they came, in the machine's own order, which lowercase8 does not care about.
inline void lowercaseInPlace(std::string& line) {
  char* bytes = line.data();
  const std::size_t size = line.size();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    word = lowercase8(word);
    std::memcpy(bytes + i, &word, 8);
  }
  for (; i < size; ++i)
    bytes[i] = static_cast<char>(toLowerAscii(static_cast<unsigned char>(bytes[i])));
}

// The same, and whether the line holds a byte above 127 (which has no case here): the lowering
// looks at every byte anyway.
inline bool lowercaseNotingHigh(std::string& line) {
  char* bytes = line.data();
  const std::size_t size = line.size();
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    seen |= word;
    word = lowercase8(word);
    std::memcpy(bytes + i, &word, 8);
  }
  for (; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    seen |= byte;
    bytes[i] = static_cast<char>(toLowerAscii(byte));
  }
  return (seen & 0x8080808080808080ull) != 0;
}

// True when a and b differ at most in the case of A to Z.
constexpr bool equalApartFromCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLowerAscii(static_cast<unsigned char>(a[i])) !=
        toLowerAscii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace lofra
