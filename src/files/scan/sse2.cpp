// The SSE2 kernel: 64 line ends tested 16 at a time. Its functions are built for SSE2 whatever
// the build's own target, so that an i386 build without it still has the kernel for the CPUs
// that do.
#include "files/scan/kernel.h"

#if defined(LOFRA_SCAN_X86)
#include <immintrin.h>

#include "files/scan/chunks.h"
#include "files/scan/shared.h"
#endif

namespace lofra {
namespace {

#if defined(LOFRA_SCAN_X86)

// 64 line ends 16 at a time, with the vectors it compares against made once.
class Sse2Wide {
 public:
  [[gnu::target("sse2")]] explicit Sse2Wide(const ScanKey& probe)
      : inner_(static_cast<std::ptrdiff_t>(probe.inner) -
               static_cast<std::ptrdiff_t>(probe.length)),
        lineBefore_(-static_cast<std::ptrdiff_t>(probe.length) - 1),
        returns_(_mm_set1_epi8(kReturn)),
        feeds_(_mm_set1_epi8(kLineFeed)),
        fold_(_mm_set1_epi8(foldWide(probe))),
        last_(_mm_set1_epi8(byteWide(probe, probe.lastByte))),
        innerByte_(_mm_set1_epi8(byteWide(probe, probe.innerByte))) {}

  // The 13s of the 64 bytes from at.
  [[gnu::target("sse2")]] std::uint64_t returnsIn(const unsigned char* at) const {
    std::uint64_t returns = 0;
    for (int part = 0; part < 4; ++part) {
      returns |= bits(_mm_cmpeq_epi8(load(at + 16 * part), returns_), 16 * part);
    }
    return returns;
  }

  // Every byte it loads lies at or behind the search's start; kFar: the lines of the key's
  // length that end in the chunk start there as well, so that it tests them.
  template <bool kFar>
  [[gnu::target("sse2")]] ScanChunk at(const unsigned char* at) const {
    std::uint64_t masks[4] = {0, 0, 0, 0};
    for (int part = 0; part < 4; ++part) at16<kFar>(at + 16 * part, 16 * part, masks);
    return combineMasks(at, masks[0], masks[1], masks[2], masks[3]);
  }

  // The first chunk from at (at most stop) that is not quiet: that holds a candidate or a stop,
  // or where the current line, which starts behind lineStart or the last 13 passed, may be too
  // long to be plain. returnsChunk gets the last chunk passed that holds a 13.
  template <bool kFar>
  [[gnu::target("sse2")]] std::size_t pass(const unsigned char* bytes, std::size_t at,
                                           std::size_t stop, std::size_t lineStart,
                                           std::size_t longest, std::size_t& returnsChunk) const {
    std::size_t lineBound = lineStart;
    // The key's vectors and offsets in registers: a store to returnsChunk could otherwise be
    // taken to change them, and they would be loaded again for every chunk.
    const __m128i returnByte = _mm_set1_epi8(kReturn);
    const __m128i feedByte = _mm_set1_epi8(kLineFeed);
    const __m128i markByte = _mm_set1_epi8(kEndMark);
    const __m128i fold = fold_, lastByte = last_, innerByte = innerByte_;
    const __m128i seven = _mm_set1_epi8(7), fifteen = _mm_set1_epi8(15);
    const std::ptrdiff_t inner = inner_, lineBefore = lineBefore_;
    std::size_t lastReturns = returnsChunk;
    if (!quickPassStarts(bytes, at, stop, lineBound, longest)) return at;
    for (; at < stop && at + kScanChunk <= lineBound + longest; at += kScanChunk) {
      // The tests of the AVX-512 pass, the stops looked for one byte late: each leaves a byte
      // that is 0 where the chunk is not quiet.
      __m128i quiet = _mm_set1_epi8(-1);
      __m128i returns = _mm_setzero_si128();
      for (int part = 0; part < 4; ++part) {
        const unsigned char* quarter = bytes + at + 16 * part;
        const __m128i returnsHere = _mm_cmpeq_epi8(load(quarter), returnByte);
        const __m128i after = load(quarter + 1);
        const __m128i marks = _mm_min_epu8(after, _mm_xor_si128(after, markByte));
        const __m128i strayFeeds = _mm_xor_si128(after, feedByte);
        __m128i atReturns = _mm_set1_epi8(-1);
        if constexpr (kFar) {
          const __m128i last = _mm_xor_si128(_mm_or_si128(load(quarter - 1), fold), lastByte);
          const __m128i second =
              _mm_xor_si128(_mm_or_si128(load(quarter + inner), fold), innerByte);
          const __m128i lineEnd =
              _mm_xor_si128(_mm_or_si128(load(quarter + lineBefore), seven), fifteen);
          atReturns = _mm_or_si128(_mm_or_si128(last, second), lineEnd);
        }
        const __m128i blend = _mm_or_si128(_mm_and_si128(returnsHere, atReturns),
                                           _mm_andnot_si128(returnsHere, strayFeeds));
        quiet = _mm_min_epu8(quiet, _mm_min_epu8(marks, blend));
        returns = _mm_or_si128(returns, returnsHere);
      }
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(quiet, _mm_setzero_si128())) != 0) break;
      if (_mm_movemask_epi8(returns) != 0) lineBound = lastReturns = at;
    }
    returnsChunk = lastReturns;
    return at;
  }

  // line (as read) lowercased equals the key, which has the same length.
  [[gnu::target("sse2")]] bool equals(const unsigned char* line, const unsigned char* key,
                                      std::size_t length) const {
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
      const __m128i mine = load(line + i);
      const __m128i capitals =
          _mm_cmpgt_epi8(_mm_set1_epi8(-128 + 26), _mm_add_epi8(mine, _mm_set1_epi8(128 - 'A')));
      const __m128i lowered = _mm_or_si128(mine, _mm_and_si128(capitals, _mm_set1_epi8(0x20)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(lowered, load(key + i))) != 0xFFFF) return false;
    }
    return equalsLowered(line + i, key + i, length - i);
  }

 private:
  [[gnu::target("sse2")]] static __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  [[gnu::target("sse2")]] static std::uint64_t bits(__m128i v, int shift) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v))} << shift;
  }

  // The 13s of here that may end a line equal to the key; before is the 16 bytes behind at - 1.
  [[gnu::target("sse2")]] __m128i candidates(const unsigned char* at, __m128i before,
                                             __m128i returns) const {
    const __m128i last = _mm_cmpeq_epi8(_mm_or_si128(before, fold_), last_);
    const __m128i inner = _mm_cmpeq_epi8(_mm_or_si128(load(at + inner_), fold_), innerByte_);
    const __m128i lineBefore = load(at + lineBefore_);
    const __m128i lineEnd =
        _mm_or_si128(_mm_cmpeq_epi8(lineBefore, feeds_), _mm_cmpeq_epi8(lineBefore, returns_));
    return _mm_and_si128(_mm_and_si128(returns, lineEnd), _mm_and_si128(last, inner));
  }

  template <bool kFar>
  [[gnu::target("sse2")]] void at16(const unsigned char* at, int shift,
                                    std::uint64_t* masks) const {
    const __m128i here = load(at);
    const __m128i returns = _mm_cmpeq_epi8(here, returns_);
    const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(here, _mm_setzero_si128()),
                                       _mm_cmpeq_epi8(here, _mm_set1_epi8(kEndMark)));
    masks[0] |= bits(returns, shift);
    masks[1] |= bits(_mm_cmpeq_epi8(here, feeds_), shift);
    masks[2] |= bits(marks, shift);
    if constexpr (kFar) masks[3] |= bits(candidates(at, load(at - 1), returns), shift);
  }

  std::ptrdiff_t inner_, lineBefore_;
  __m128i returns_, feeds_, fold_, last_, innerByte_;
};

// The first stop 16 bytes at a time: a vector with no byte below 27 is passed by one test.
[[gnu::target("sse2")]] const unsigned char* findStopSse2(const unsigned char* next,
                                                          const unsigned char* end) {
  const __m128i below = _mm_set1_epi8(kEndMark);
  for (; end - next >= 16; next += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chunk, below), chunk)) == 0) continue;
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_setzero_si128()),
                     _mm_cmpeq_epi8(chunk, _mm_set1_epi8(kLineFeed))),
        _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(kReturn)), _mm_cmpeq_epi8(chunk, below)));
    if (const int mask = _mm_movemask_epi8(stops)) return next + __builtin_ctz(mask);
  }
  return findStopInWords(next, end);
}

[[gnu::target("sse2"), gnu::flatten]] LineScan scanSse2(const unsigned char* bytes,
                                                        std::size_t from, std::size_t fill,
                                                        const ScanKey& key, std::size_t longest) {
  return scanChunks<Sse2Wide>(bytes, from, fill, key, true, longest);
}

// Every x86-64 has SSE2; an i386 may not, and the program is not built to need it there.
bool sse2Runs() {
#if defined(__x86_64__)
  return true;
#else
  return __builtin_cpu_supports("sse2");
#endif
}

#else

// Built for another machine: never chosen.
constexpr ScanEntry scanSse2 = nullptr;
constexpr StopEntry findStopSse2 = nullptr;
bool sse2Runs() {
  return false;
}

#endif

}  // namespace

extern const ScanKernelInfo kSse2Scan{"sse2", 1, sse2Runs, scanSse2, findStopSse2};

}  // namespace lofra
