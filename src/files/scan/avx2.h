// The AVX2 kernel's tests of a chunk, which the AVX-512 kernel builds on.
#pragma once

#include "files/scan/kernel.h"

#if defined(LOFRA_SCAN_X86)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "files/line_bytes.h"
#include "files/scan/chunks.h"
#include "files/scan/shared.h"

namespace lofra {

// Tables for a byte shuffle by the low four bits: a byte equals its entry only when it is one of
// the bytes the table stands for (an entry of 0x80 matches no byte the shuffle keeps).
#define LOFRA_NIBBLE_TABLE(zero, ten, thirteen) \
  zero, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, ten, 0x80, 0x80, thirteen, 0x80, 0x80

// The same 32 at a time. A byte shuffle finds the 0s and 26s, and the 10s and 13s before a
// line, in two steps each.
class Avx2Wide {
 public:
  [[gnu::target("avx2")]] explicit Avx2Wide(const ScanKey& probe)
      : inner_(static_cast<std::ptrdiff_t>(probe.inner) -
               static_cast<std::ptrdiff_t>(probe.length)),
        lineBefore_(-static_cast<std::ptrdiff_t>(probe.length) - 1),
        returns_(_mm256_set1_epi8(kReturn)),
        feeds_(_mm256_set1_epi8(kLineFeed)),
        fold_(_mm256_set1_epi8(0x20)),
        keyFold_(_mm256_set1_epi8(foldWide(probe))),
        last_(_mm256_set1_epi8(byteWide(probe, probe.lastByte))),
        innerByte_(_mm256_set1_epi8(byteWide(probe, probe.innerByte))),
        seven_(_mm256_set1_epi8(7)),
        fifteen_(_mm256_set1_epi8(15)),
        marks_(_mm256_setr_epi8(LOFRA_NIBBLE_TABLE(0, kEndMark, 0x80),
                                LOFRA_NIBBLE_TABLE(0, kEndMark, 0x80))),
        lineEnds_(_mm256_setr_epi8(LOFRA_NIBBLE_TABLE(0x80, kLineFeed, kReturn),
                                   LOFRA_NIBBLE_TABLE(0x80, kLineFeed, kReturn))) {}

  [[gnu::target("avx2")]] std::uint64_t returnsIn(const unsigned char* at) const {
    return bits(_mm256_cmpeq_epi8(load(at), returns_), 0) |
           bits(_mm256_cmpeq_epi8(load(at + 32), returns_), 32);
  }

  template <bool kFar>
  [[gnu::target("avx2")]] ScanChunk at(const unsigned char* at) const {
    std::uint64_t masks[4] = {0, 0, 0, 0};
    at32<kFar>(at, 0, masks);
    at32<kFar>(at + 32, 32, masks);
    return combineMasks(at, masks[0], masks[1], masks[2], masks[3]);
  }

  // As Sse2Wide::pass, but the test is loose (a chunk that fails it is only a suspect, which
  // takeChunk() tests exactly) and looks for stops one byte late, in the bytes from at + 1 to at +
  // 64, so the byte at at is looked at first, by itself.
  template <bool kFar>
  [[gnu::target("avx2"), gnu::noinline]] std::size_t pass(const unsigned char* bytes,
                                                          std::size_t at, std::size_t stop,
                                                          std::size_t lineStart,
                                                          std::size_t longest,
                                                          std::size_t& returnsChunk) const {
    std::size_t lineBound = lineStart;
    if (!quickPassStarts(bytes, at, stop, lineBound, longest)) return at;
    // The key's vectors and offsets in registers: with them in the object, each chunk would load
    // them again, and the loads would bound the pass.
    const __m256i returnByte = _mm256_set1_epi8(kReturn);
    const __m256i feedByte = _mm256_set1_epi8(kLineFeed);
    const __m256i markByte = _mm256_set1_epi8(kEndMark);
    const __m256i fold = keyFold_, lastByte = last_, innerByte = innerByte_;
    const __m256i seven = seven_, fifteen = fifteen_;
    const std::ptrdiff_t inner = inner_, lineBefore = lineBefore_;
    std::size_t lastReturns = returnsChunk;
    for (; at < stop && at + kScanChunk <= lineBound + longest; at += kScanChunk) {
      const unsigned char* here = bytes + at;
      const __m256i returnsLow = _mm256_cmpeq_epi8(load(here), returnByte);
      const __m256i returnsHigh = _mm256_cmpeq_epi8(load(here + 32), returnByte);
      const __m256i returns = _mm256_or_si256(returnsLow, returnsHigh);
      // As in the AVX-512 pass, each test leaves a byte that is 0 where the chunk is not quiet:
      // a 0 or a 26 behind a byte, a 10 behind a byte that is not a 13, and at each 13 the test
      // of a candidate ((byte | b) ^ c is 0 where byte | b equals c).
      const __m256i afterLow = load(here + 1), afterHigh = load(here + 33);
      __m256i quietLow = _mm256_min_epu8(afterLow, _mm256_xor_si256(afterLow, markByte));
      __m256i quietHigh = _mm256_min_epu8(afterHigh, _mm256_xor_si256(afterHigh, markByte));
      const __m256i straysLow = _mm256_xor_si256(afterLow, feedByte);
      const __m256i straysHigh = _mm256_xor_si256(afterHigh, feedByte);
      if (_mm256_testz_si256(returns, returns)) {
        // The middle of a long line: no candidate, and any 10 is a stop.
        const __m256i quiet = _mm256_min_epu8(_mm256_min_epu8(quietLow, straysLow),
                                              _mm256_min_epu8(quietHigh, straysHigh));
        if (hasZero(quiet)) break;
        continue;
      }
      __m256i candidatesLow = _mm256_set1_epi8(-1), candidatesHigh = candidatesLow;
      if constexpr (kFar) {
        candidatesLow =
            notCandidates(here, fold, lastByte, innerByte, seven, fifteen, inner, lineBefore);
        candidatesHigh =
            notCandidates(here + 32, fold, lastByte, innerByte, seven, fifteen, inner, lineBefore);
      }
      quietLow =
          _mm256_min_epu8(quietLow, _mm256_blendv_epi8(straysLow, candidatesLow, returnsLow));
      quietHigh =
          _mm256_min_epu8(quietHigh, _mm256_blendv_epi8(straysHigh, candidatesHigh, returnsHigh));
      if (hasZero(_mm256_min_epu8(quietLow, quietHigh))) break;
      lineBound = lastReturns = at;
    }
    returnsChunk = lastReturns;
    return at;
  }

  [[gnu::target("avx2")]] bool equals(const unsigned char* line, const unsigned char* key,
                                      std::size_t length) const {
    std::size_t i = 0;
    for (; i + 32 <= length; i += 32) {
      const __m256i mine = load(line + i);
      const __m256i capitals = _mm256_cmpgt_epi8(
          _mm256_set1_epi8(-128 + 26), _mm256_add_epi8(mine, _mm256_set1_epi8(128 - 'A')));
      const __m256i lowered = _mm256_or_si256(mine, _mm256_and_si256(capitals, fold_));
      const __m256i differ = _mm256_xor_si256(lowered, load(key + i));
      if (!_mm256_testz_si256(differ, differ)) return false;
    }
    return equalsLowered(line + i, key + i, length - i);
  }

 private:
  [[gnu::target("avx2")]] static bool hasZero(__m256i v) {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())) != 0;
  }

  // 0 at the 13s of the 32 bytes from at that may end a line equal to the key (as far as the
  // last and the inner byte and a byte from 8 to 15 before the line tell), elsewhere not 0.
  [[gnu::target("avx2")]] static __m256i notCandidates(const unsigned char* at, __m256i fold,
                                                       __m256i lastByte, __m256i innerByte,
                                                       __m256i seven, __m256i fifteen,
                                                       std::ptrdiff_t inner,
                                                       std::ptrdiff_t lineBefore) {
    const __m256i last = _mm256_xor_si256(_mm256_or_si256(load(at - 1), fold), lastByte);
    const __m256i second = _mm256_xor_si256(_mm256_or_si256(load(at + inner), fold), innerByte);
    const __m256i lineEnd =
        _mm256_xor_si256(_mm256_or_si256(load(at + lineBefore), seven), fifteen);
    return _mm256_or_si256(_mm256_or_si256(last, second), lineEnd);
  }

  [[gnu::target("avx2")]] static __m256i load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  [[gnu::target("avx2")]] static std::uint64_t bits(__m256i v, int shift) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))} << shift;
  }
  [[gnu::target("avx2")]] static __m256i isIn(__m256i table, __m256i v) {
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
  }

  [[gnu::target("avx2")]] __m256i candidates(const unsigned char* at, __m256i before,
                                             __m256i returns) const {
    const __m256i last = _mm256_cmpeq_epi8(_mm256_or_si256(before, keyFold_), last_);
    const __m256i inner =
        _mm256_cmpeq_epi8(_mm256_or_si256(load(at + inner_), keyFold_), innerByte_);
    const __m256i lineEnd = isIn(lineEnds_, load(at + lineBefore_));
    return _mm256_and_si256(_mm256_and_si256(returns, lineEnd), _mm256_and_si256(last, inner));
  }

  template <bool kFar>
  [[gnu::target("avx2")]] void at32(const unsigned char* at, int shift,
                                    std::uint64_t* masks) const {
    const __m256i here = load(at);
    const __m256i returns = _mm256_cmpeq_epi8(here, returns_);
    masks[0] |= bits(returns, shift);
    masks[1] |= bits(_mm256_cmpeq_epi8(here, feeds_), shift);
    masks[2] |= bits(isIn(marks_, here), shift);
    if constexpr (kFar) masks[3] |= bits(candidates(at, load(at - 1), returns), shift);
  }

  std::ptrdiff_t inner_, lineBefore_;
  __m256i returns_, feeds_, fold_, keyFold_, last_, innerByte_, seven_, fifteen_, marks_, lineEnds_;
};

#undef LOFRA_NIBBLE_TABLE

}  // namespace lofra

#endif
