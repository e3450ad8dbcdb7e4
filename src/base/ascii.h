// The one case fold of the program: only the letters A to Z and a to z have a case; every other
// byte, those above 127 included, is its own lower and upper case.
#pragma once

#include <cstddef>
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

// The shared lowercase of a line, in place.
inline void lowercaseInPlace(std::string& line) {
  for (char& c : line) c = static_cast<char>(toLowerAscii(static_cast<unsigned char>(c)));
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
