#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace lofra {
namespace {

// The word-at-a-time lowercase agrees with the byte rule for every byte value, at every place
// in a word and in the tail behind the last whole word.
TEST(Ascii, LowercaseInPlaceFoldsOnlyCapitalLettersAtEveryPlace) {
  for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 17u, 256u}) {
    std::string line(length, 'Q');
    for (int value = 0; value < 256; ++value) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text = line;
        text[at] = static_cast<char>(value);
        std::string expected = text;
        for (char& c : expected) c = static_cast<char>(toLowerAscii(static_cast<unsigned char>(c)));
        lowercaseInPlace(text);
        ASSERT_EQ(text, expected) << "byte " << value << " at " << at << " of " << length;
      }
    }
  }
}

}  // namespace
}  // namespace lofra
