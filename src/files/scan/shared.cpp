#include "files/scan/shared.h"

#include "files/line_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lofra {
namespace {

// One bit a byte for 16 bytes: the 13s, and the other bytes a line reader stops at (0, 10, 26).
struct Stops {
  std::uint64_t returns;
  std::uint64_t others;
};

Stops stopsIn16(const unsigned char* bytes) {
#if defined(__SSE2__)
  __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  __m128i others = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_setzero_si128()),
                                _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(kLineFeed)),
                                             _mm_cmpeq_epi8(chunk, _mm_set1_epi8(kEndMark))));
  __m128i returns = _mm_cmpeq_epi8(chunk, _mm_set1_epi8(kReturn));
  return {static_cast<unsigned>(_mm_movemask_epi8(returns)),
          static_cast<unsigned>(_mm_movemask_epi8(others))};
#else
  Stops stops{0, 0};
  for (int i = 0; i < 16; ++i) {
    unsigned char byte = bytes[i];
    stops.returns |= std::uint64_t{byte == kReturn} << i;
    stops.others |= std::uint64_t{byte == 0 || byte == kLineFeed || byte == kEndMark} << i;
  }
  return stops;
#endif
}

}  // namespace

const unsigned char* findStop(const unsigned char* next, const unsigned char* end) {
  for (; end - next >= 16; next += 16) {
    Stops stops = stopsIn16(next);
    if (std::uint64_t any = stops.returns | stops.others) return next + __builtin_ctzll(any);
  }
  while (next < end && *next != 0 && *next != kLineFeed && *next != kReturn && *next != kEndMark) {
    ++next;
  }
  return next;
}

}  // namespace lofra
