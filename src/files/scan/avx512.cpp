// The AVX-512 kernel: the AVX2 kernel's tests, with a quick pass over 64 bytes at a time.
#include <cstdint>

#include "files/scan/avx2.h"

namespace lofra {
namespace {

#if defined(LOFRA_SCAN_X86)

// The Avx2Wide tests, with a quick pass 64 bytes at a time that tests a chunk with one mask: the
// tests are made on vectors and meet in the one compare.
class Avx512Wide : public Avx2Wide {
 public:
  [[gnu::target("avx2,avx512bw")]] explicit Avx512Wide(const ScanKey& probe)
      : Avx2Wide(probe),
        inner_(static_cast<std::ptrdiff_t>(probe.inner) -
               static_cast<std::ptrdiff_t>(probe.length)),
        lineBefore_(-static_cast<std::ptrdiff_t>(probe.length) - 1),
        keyFold_(foldWide(probe)),
        last_(byteWide(probe, probe.lastByte)),
        innerByte_(byteWide(probe, probe.innerByte)) {}

  // As Avx2Wide::pass; the stops are looked for one byte late as there.
  template <bool kFar>
  [[gnu::target("avx2,avx512bw"), gnu::noinline]] std::size_t pass(
      const unsigned char* bytes, std::size_t at, std::size_t stop, std::size_t lineStart,
      std::size_t longest, std::size_t& returnsChunk) const {
    std::size_t lineBound = lineStart;
    if (!quickPassStarts(bytes, at, stop, lineBound, longest)) return at;
    const __m512i returnByte = _mm512_set1_epi8(kReturn);
    const __m512i feedByte = _mm512_set1_epi8(kLineFeed);
    const __m512i markByte = _mm512_set1_epi8(kEndMark);
    // The key's vectors and offsets in registers: a store to returnsChunk could otherwise be
    // taken to change them, and they would be loaded again for every chunk.
    const __m512i fold = _mm512_set1_epi8(keyFold_);
    const __m512i lastByte = _mm512_set1_epi8(last_);
    const __m512i innerByte = _mm512_set1_epi8(innerByte_);
    const __m512i seven = _mm512_set1_epi8(7);
    const __m512i fifteen = _mm512_set1_epi8(15);
    const __m512i ones = _mm512_set1_epi8(-1);
    const std::ptrdiff_t inner = inner_, lineBefore = lineBefore_;
    std::size_t lastReturns = returnsChunk;
    for (; at < stop && at + kScanChunk <= lineBound + longest; at += kScanChunk) {
      const unsigned char* here = bytes + at;
      // A bucket larger than the caches comes in a page of its mapping at a time, and the
      // processor's own prefetch stops at each page's end: a line of the page ahead asked for
      // every fourth chunk took 4 % off a run over a million names (one a chunk cost more than it
      // saved). A prefetch never faults, behind the end of a mapping too.
      if ((reinterpret_cast<std::uintptr_t>(here) & 255) < kScanChunk) {
        _mm_prefetch(reinterpret_cast<const char*>(here) + 4096, _MM_HINT_T0);
      }
      const __mmask64 returns = _mm512_cmpeq_epi8_mask(load(here), returnByte);
      const __m512i after = load(here + 1);
      // Each branch makes its own tests of the bytes behind: made once before the branch, they
      // cost the pass a quarter of its speed with this compiler.
      if (returns == 0) {
        // The middle of a long line: no candidate, and any 10 is a stop.
        const __m512i quiet =
            _mm512_min_epu8(_mm512_min_epu8(after, _mm512_xor_si512(after, markByte)),
                            _mm512_xor_si512(after, feedByte));
        if (_mm512_testn_epi8_mask(quiet, quiet)) break;
        continue;
      }
      // Each test leaves a byte that is 0 where the chunk is not quiet, and the minimum of them
      // is tested once: a mask register costs more than a vector here. A 0 or a 26 behind a
      // line end; behind the other bytes a 10 (which does not follow a 13), and at each 13 the
      // test of a candidate, in one vector:
      const __m512i marks = _mm512_min_epu8(after, _mm512_xor_si512(after, markByte));
      const __m512i strayFeeds = _mm512_xor_si512(after, feedByte);
      __m512i atReturns = ones;
      if constexpr (kFar) {
        // A 13 whose last byte, inner byte and line end before all match ((byte | b) ^ c is
        // 0 where byte | b equals c).
        const __m512i last = _mm512_ternarylogic_epi32(load(here - 1), fold, lastByte, kOrXor);
        const __m512i second =
            _mm512_ternarylogic_epi32(load(here + inner), fold, innerByte, kOrXor);
        const __m512i lineEnd =
            _mm512_ternarylogic_epi32(load(here + lineBefore), seven, fifteen, kOrXor);
        atReturns = _mm512_ternarylogic_epi32(last, second, lineEnd, kOrOr);
      }
      const __m512i quiet =
          _mm512_min_epu8(marks, _mm512_mask_blend_epi8(returns, strayFeeds, atReturns));
      if (_mm512_testn_epi8_mask(quiet, quiet)) break;
      lineBound = lastReturns = at;
    }
    returnsChunk = lastReturns;
    return at;
  }

 private:
  [[gnu::target("avx2,avx512bw")]] static __m512i load(const unsigned char* p) {
    return _mm512_loadu_si512(p);
  }

  // Truth tables of three inputs a, b, c (0xF0, 0xCC, 0xAA) for a ternary logic op.
  static constexpr int kOrXor = 0x56;  // (a | b) ^ c
  static constexpr int kOrOr = 0xFE;   // a | b | c

  std::ptrdiff_t inner_, lineBefore_;
  char keyFold_, last_, innerByte_;
};

// The stops among the bytes of chunk that mask selects.
[[gnu::target("avx2,avx512bw")]] std::uint64_t stopsIn64(__mmask64 mask, __m512i chunk) {
  return _mm512_mask_cmpeq_epi8_mask(mask, chunk, _mm512_setzero_si512()) |
         _mm512_mask_cmpeq_epi8_mask(mask, chunk, _mm512_set1_epi8(kLineFeed)) |
         _mm512_mask_cmpeq_epi8_mask(mask, chunk, _mm512_set1_epi8(kReturn)) |
         _mm512_mask_cmpeq_epi8_mask(mask, chunk, _mm512_set1_epi8(kEndMark));
}

// The first stop 64 bytes at a time: a vector with no byte below 27 is passed by one compare.
// The bytes behind the last whole vector come in by a masked load, which reads none behind end.
[[gnu::target("avx2,avx512bw")]] const unsigned char* findStopAvx512(const unsigned char* next,
                                                                     const unsigned char* end) {
  const __m512i below = _mm512_set1_epi8(kEndMark);
  for (; end - next >= 64; next += 64) {
    const __m512i chunk = _mm512_loadu_si512(next);
    const __mmask64 small = _mm512_cmple_epu8_mask(chunk, below);
    if (small == 0) continue;
    if (const std::uint64_t stops = stopsIn64(small, chunk)) {
      return next + __builtin_ctzll(stops);
    }
  }
  if (next == end) return end;
  const __mmask64 rest = (__mmask64{1} << (end - next)) - 1;
  const std::uint64_t stops = stopsIn64(rest, _mm512_maskz_loadu_epi8(rest, next));
  return stops ? next + __builtin_ctzll(stops) : end;
}

[[gnu::target("avx2,avx512bw"), gnu::flatten]] LineScan scanAvx512(const unsigned char* bytes,
                                                                   std::size_t from,
                                                                   std::size_t fill,
                                                                   const ScanKey& key,
                                                                   std::size_t longest) {
  return scanChunks<Avx512Wide>(bytes, from, fill, key, true, longest);
}

bool avx512Runs() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512bw");
}

#else

// Built for another machine: never chosen.
constexpr ScanEntry scanAvx512 = nullptr;
constexpr StopEntry findStopAvx512 = nullptr;
bool avx512Runs() {
  return false;
}

#endif

}  // namespace

extern const ScanKernelInfo kAvx512Scan{"avx512", 4, avx512Runs, scanAvx512, findStopAvx512};

}  // namespace lofra
