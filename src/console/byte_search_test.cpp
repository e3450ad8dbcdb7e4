#include "console/byte_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace lofra {
namespace {

// Every place of the first byte below the limit within a word and across words, behind bytes
// that equal the limit and with bytes below it after: the bytes a borrow reaches are the ones
// that could be taken for the first.
TEST(FirstBelow, FindsTheFirstByteBelowTheLimitAtEveryPlace) {
  struct Case {
    std::uint8_t limit;
    std::uint8_t ahead;  // the bytes before the first one below
    std::uint8_t found;  // the first byte below
    std::uint8_t after;  // the bytes behind it
  };
  const Case cases[] = {
      {32, 32, 31, 0},    {32, 'a', 0, 1},     {14, 14, 13, 13}, {14, 200, 9, 10},
      {128, 128, 127, 0}, {32, 0xFF, 0, 0xFF}, {1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    for (std::size_t size = 1; size <= 24; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {
        std::basic_string<std::uint8_t> bytes(size, c.ahead);
        for (std::size_t i = at; i < size; ++i) bytes[i] = i == at ? c.found : c.after;
        const std::uint8_t* begin = bytes.data();
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", size " + std::to_string(size) +
                     ", first below at " + std::to_string(at));
        EXPECT_EQ(firstBelow(begin, begin + size, c.limit) - begin, static_cast<long>(at));
      }
    }
  }
}

}  // namespace
}  // namespace lofra
