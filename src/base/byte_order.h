// Eight bytes of memory as one word in a stated byte order, for the tricks that work on a word
// at a time and must know which of its bytes came first.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace lofra {

// The eight bytes at bytes as a little-endian word on every machine: the first byte is the
// lowest, so a carry or a borrow runs from earlier bytes to later ones, and the lowest set bit
// belongs to the earliest byte.
inline std::uint64_t loadLittleEndian64(const void* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

}  // namespace lofra
