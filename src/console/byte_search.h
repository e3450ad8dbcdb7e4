// The search for the bytes of a text that need more than a copy: the first byte below a limit.
#pragma once

#include <cstdint>

#include "base/byte_order.h"

namespace lofra {

// The first byte in [next, end) below limit (at most 128), else end.
inline const std::uint8_t* firstBelow(const std::uint8_t* next, const std::uint8_t* end,
                                      std::uint8_t limit) {
  // Eight bytes at a time, loaded little-endian on every machine (the first byte lowest): a
  // byte below limit borrows when limit is taken from it and had its high bit clear, and the
  // lowest byte so marked is exact, since a borrow only moves upward, to later bytes.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  for (; end - next >= 8; next += 8) {
    const std::uint64_t word = loadLittleEndian64(next);
    if (const std::uint64_t below = (word - kOnes * limit) & ~word & (kOnes * 0x80)) {
      return next + __builtin_ctzll(below) / 8;
    }
  }
  while (next < end && *next >= limit) ++next;
  return next;
}

}  // namespace lofra
