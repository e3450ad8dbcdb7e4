#include "files/scan/shared.h"

namespace lofra {

// A word is tested for any byte below 27 at once, which holds in either byte order; a word that
// holds one (a tab will do) is looked at byte by byte, and the search goes on behind it.
const unsigned char* findStopInWords(const unsigned char* next, const unsigned char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  for (; end - next >= 8; next += 8) {
    std::uint64_t word;
    std::memcpy(&word, next, sizeof word);
    // The high bit of a byte below 27 is set, and only such a byte sets any of them (a borrow
    // reaches the bytes above one only from a byte that is below 27 itself).
    if (((word - kOnes * 27) & ~word & kHigh) == 0) continue;
    for (int i = 0; i < 8; ++i) {
      if (isStop(next[i])) return next + i;
    }
  }
  while (next < end && !isStop(*next)) ++next;
  return next;
}

}  // namespace lofra
