#include "files/line_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "files/line_bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#define LOFRA_SCAN_X86 1
#include <immintrin.h>
#endif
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

// Bucket lines are short: rather than walking line by line, the search looks at 64 possible
// line ends at once. A line of the key's length L ends at e when e holds a 13, the byte L + 1
// before e ends the line before (a 10 or a 13), and two of its bytes match the key's: the last,
// and the second (the first is the same for every line of a letter bucket). Only such
// candidates are compared in full. In the same pass the chunk's bytes that a plain line never
// holds (0, 26, a 10 that does not follow a 13) are marked; the search ends at the line that
// holds the first of them.
struct Chunk {
  std::uint64_t returns;     // the 13s
  std::uint64_t stops;       // the bytes no plain line holds
  std::uint64_t candidates;  // the 13s that may end a line equal to the key
};

constexpr std::size_t kChunk = 64;

unsigned char foldFor(unsigned char keyByte) {
  return keyByte >= 'a' && keyByte <= 'z' ? 0x20 : 0;
}

// One byte at a time, for count (at most 64) line ends from at; the bytes before from are not
// looked at, so this serves where a wide load would reach outside the search.
[[gnu::noinline]] Chunk chunkByBytes(const unsigned char* bytes, std::size_t from, std::size_t at,
                                     std::size_t count, const ScanKey& probe) {
  Chunk chunk{0, 0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = at + i;
    const unsigned char byte = bytes[end];
    const bool afterReturn = end > from && bytes[end - 1] == kReturn;
    const bool stop = byte == 0 || byte == kEndMark || (byte == kLineFeed && !afterReturn);
    bool candidate = probe.plain && byte == kReturn && end - from >= probe.length;
    if (candidate) {
      const std::size_t start = end - probe.length;
      candidate = start == from || bytes[start - 1] == kLineFeed || bytes[start - 1] == kReturn;
      if (candidate && probe.length > 0) {
        candidate = (bytes[end - 1] | probe.lastFold) == probe.lastByte &&
                    (bytes[start + probe.inner] | probe.innerFold) == probe.innerByte;
      }
    }
    chunk.returns |= std::uint64_t{byte == kReturn} << i;
    chunk.stops |= std::uint64_t{stop} << i;
    chunk.candidates |= std::uint64_t{candidate} << i;
  }
  return chunk;
}

// The chunk test of the portable search: it never has a whole chunk to test wide.
struct NoWide {
  explicit NoWide(const ScanKey&) {}
  template <bool kFar>
  Chunk at(const unsigned char*) const {
    return {0, 0, 0};
  }
  template <bool kFar>
  std::size_t pass(const unsigned char*, std::size_t at, std::size_t, std::size_t, std::size_t,
                   std::size_t&) const {
    return at;
  }
  std::uint64_t returnsIn(const unsigned char*) const { return 0; }
  bool equals(const unsigned char* line, const unsigned char* key, std::size_t length) const {
    return equalsLowered(line, key, length);
  }
};

#if defined(LOFRA_SCAN_X86)

// The wide tests share their scalar half: the chunk's masks of 13s, 10s, marks (0 and 26) and
// candidates come in from the vectors; a 10 is a stop unless a 13 stands right before it.
inline Chunk combine(const unsigned char* at, std::uint64_t returns, std::uint64_t feeds,
                     std::uint64_t marks, std::uint64_t candidates) {
  const std::uint64_t afterReturns = returns << 1 | std::uint64_t{at[-1] == kReturn};
  return {returns, marks | (feeds & ~afterReturns), candidates};
}

// Tables for a byte shuffle by the low four bits: a byte equals its entry only when it is one of
// the bytes the table stands for (an entry of 0x80 matches no byte the shuffle keeps).
#define LOFRA_NIBBLE_TABLE(zero, ten, thirteen) \
  zero, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, ten, 0x80, 0x80, thirteen, 0x80, 0x80

// The two bytes of the key a candidate is tested on, as the wide tests compare them: the byte
// with the bit that makes a capital small set, and that bit; for the empty key both are 0xFF, so
// that every 13 behind a line end passes.
constexpr char foldWide(const ScanKey& probe) {
  return probe.length > 0 ? 0x20 : '\xff';
}
constexpr char byteWide(const ScanKey& probe, unsigned char keyByte) {
  return static_cast<char>(probe.length > 0 ? keyByte | 0x20 : 0xFF);
}

// 64 line ends 16 at a time, with the vectors it compares against made once.
class Sse2Wide {
 public:
  explicit Sse2Wide(const ScanKey& probe)
      : inner_(static_cast<std::ptrdiff_t>(probe.inner) -
               static_cast<std::ptrdiff_t>(probe.length)),
        lineBefore_(-static_cast<std::ptrdiff_t>(probe.length) - 1),
        returns_(_mm_set1_epi8(kReturn)),
        feeds_(_mm_set1_epi8(kLineFeed)),
        fold_(_mm_set1_epi8(foldWide(probe))),
        last_(_mm_set1_epi8(byteWide(probe, probe.lastByte))),
        innerByte_(_mm_set1_epi8(byteWide(probe, probe.innerByte))) {}

  // The 13s of the 64 bytes from at.
  std::uint64_t returnsIn(const unsigned char* at) const {
    std::uint64_t returns = 0;
    for (int part = 0; part < 4; ++part) {
      returns |= bits(_mm_cmpeq_epi8(load(at + 16 * part), returns_), 16 * part);
    }
    return returns;
  }

  // Every byte it loads lies at or behind the search's start; kFar: the lines of the key's
  // length that end in the chunk start there as well, so that it tests them.
  template <bool kFar>
  Chunk at(const unsigned char* at) const {
    std::uint64_t masks[4] = {0, 0, 0, 0};
    for (int part = 0; part < 4; ++part) at16<kFar>(at + 16 * part, 16 * part, masks);
    return combine(at, masks[0], masks[1], masks[2], masks[3]);
  }

  // The first chunk from at (at most stop) that is not quiet: that holds a candidate or a stop,
  // or where the current line, which starts behind lineStart or the last 13 passed, may be too
  // long to be plain. returnsChunk gets the last chunk passed that holds a 13.
  template <bool kFar>
  std::size_t pass(const unsigned char* bytes, std::size_t at, std::size_t stop,
                   std::size_t lineStart, std::size_t longest, std::size_t& returnsChunk) const {
    std::size_t lineBound = lineStart;
    for (; at < stop && at + kChunk <= lineBound + longest; at += kChunk) {
      __m128i any = _mm_setzero_si128();
      __m128i returns = _mm_setzero_si128();
      for (int part = 0; part < 4; ++part) {
        const unsigned char* quarter = bytes + at + 16 * part;
        const __m128i here = load(quarter);
        const __m128i before = load(quarter - 1);
        const __m128i returnsHere = _mm_cmpeq_epi8(here, returns_);
        const __m128i strayFeeds =
            _mm_andnot_si128(_mm_cmpeq_epi8(before, returns_), _mm_cmpeq_epi8(here, feeds_));
        const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(here, _mm_setzero_si128()),
                                           _mm_cmpeq_epi8(here, _mm_set1_epi8(kEndMark)));
        any = _mm_or_si128(any, _mm_or_si128(marks, strayFeeds));
        if constexpr (kFar) any = _mm_or_si128(any, candidates(quarter, before, returnsHere));
        returns = _mm_or_si128(returns, returnsHere);
      }
      if (_mm_movemask_epi8(any) != 0) break;
      if (_mm_movemask_epi8(returns) != 0) lineBound = returnsChunk = at;
    }
    return at;
  }

  // line (as read) lowercased equals the key, which has the same length.
  bool equals(const unsigned char* line, const unsigned char* key, std::size_t length) const {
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
  static __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static std::uint64_t bits(__m128i v, int shift) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v))} << shift;
  }

  // The 13s of here that may end a line equal to the key; before is the 16 bytes behind at - 1.
  __m128i candidates(const unsigned char* at, __m128i before, __m128i returns) const {
    const __m128i last = _mm_cmpeq_epi8(_mm_or_si128(before, fold_), last_);
    const __m128i inner = _mm_cmpeq_epi8(_mm_or_si128(load(at + inner_), fold_), innerByte_);
    const __m128i lineBefore = load(at + lineBefore_);
    const __m128i lineEnd =
        _mm_or_si128(_mm_cmpeq_epi8(lineBefore, feeds_), _mm_cmpeq_epi8(lineBefore, returns_));
    return _mm_and_si128(_mm_and_si128(returns, lineEnd), _mm_and_si128(last, inner));
  }

  template <bool kFar>
  void at16(const unsigned char* at, int shift, std::uint64_t* masks) const {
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
        halfStops_(_mm256_setr_epi8(0, 0, 0, 0, 0, kLineFeed, 0, 0, 15, 0, 0, 21, 0, kEndMark, 0, 0,
                                    0, 0, 0, 0, 0, kLineFeed, 0, 0, 15, 0, 0, 21, 0, kEndMark, 0,
                                    0)),
        marks_(_mm256_setr_epi8(LOFRA_NIBBLE_TABLE(0, kEndMark, 0x80),
                                LOFRA_NIBBLE_TABLE(0, kEndMark, 0x80))),
        lineEnds_(_mm256_setr_epi8(LOFRA_NIBBLE_TABLE(0x80, kLineFeed, kReturn),
                                   LOFRA_NIBBLE_TABLE(0x80, kLineFeed, kReturn))) {}

  [[gnu::target("avx2")]] std::uint64_t returnsIn(const unsigned char* at) const {
    return bits(_mm256_cmpeq_epi8(load(at), returns_), 0) |
           bits(_mm256_cmpeq_epi8(load(at + 32), returns_), 32);
  }

  template <bool kFar>
  [[gnu::target("avx2")]] Chunk at(const unsigned char* at) const {
    std::uint64_t masks[4] = {0, 0, 0, 0};
    at32<kFar>(at, 0, masks);
    at32<kFar>(at + 32, 32, masks);
    return combine(at, masks[0], masks[1], masks[2], masks[3]);
  }

  // As Sse2Wide::pass, but the test is loose (a chunk that fails it is only a suspect, which
  // take() tests exactly) and looks for stops one byte late, in the bytes from at + 1 to at + 64,
  // so the byte at at is looked at first, by itself.
  template <bool kFar>
  [[gnu::target("avx2"), gnu::noinline]] std::size_t pass(const unsigned char* bytes,
                                                          std::size_t at, std::size_t stop,
                                                          std::size_t lineStart,
                                                          std::size_t longest,
                                                          std::size_t& returnsChunk) const {
    std::size_t lineBound = lineStart;
    if (at >= stop || at + kChunk > lineBound + longest) return at;
    const unsigned char first = bytes[at];
    if (first == 0 || first == kEndMark || (first == kLineFeed && bytes[at - 1] != kReturn)) {
      return at;
    }
    for (; at < stop && at + kChunk <= lineBound + longest; at += kChunk) {
      const __m256i returnsLow = _mm256_cmpeq_epi8(load(bytes + at), returns_);
      const __m256i returnsHigh = _mm256_cmpeq_epi8(load(bytes + at + 32), returns_);
      const __m256i returns = _mm256_or_si256(returnsLow, returnsHigh);
      if (_mm256_testz_si256(returns, returns)) {
        // The middle of a long line: no candidate, and any 10 is a stop.
        const __m256i any = _mm256_or_si256(strays(bytes + at + 1), strays(bytes + at + 33));
        if (!_mm256_testz_si256(any, any)) break;
        continue;
      }
      const __m256i low = suspects<kFar>(bytes + at, returnsLow);
      const __m256i any = _mm256_or_si256(low, suspects<kFar>(bytes + at + 32, returnsHigh));
      if (!_mm256_testz_si256(any, any)) break;
      lineBound = returnsChunk = at;
    }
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
  // The suspect bytes of 32 line ends from at, whose 13s are returns. With kFar a candidate
  // needs the key's last and second bytes, and a byte from 8 to 15 before the line. The byte
  // behind a 13 has 15 flipped in, so that the 10 of a line end turns into a harmless 5 while a 0
  // or a 26 turns into 15 or 21; then 0, 10, 26, 15 and 21 are suspects, told apart by the low
  // four bits of (byte + 33) / 2.
  // The 0s, 10s and 26s of the 32 bytes from at.
  [[gnu::target("avx2")]] __m256i strays(const unsigned char* at) const {
    const __m256i here = load(at);
    return _mm256_or_si256(isIn(marks_, here), _mm256_cmpeq_epi8(here, feeds_));
  }

  template <bool kFar>
  [[gnu::target("avx2")]] __m256i suspects(const unsigned char* at, __m256i returns) const {
    const __m256i after = _mm256_xor_si256(load(at + 1), _mm256_and_si256(returns, fifteen_));
    const __m256i halves = _mm256_avg_epu8(after, fold_);
    const __m256i stops = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(halfStops_, halves), after);
    if constexpr (!kFar) return stops;
    const __m256i last = _mm256_cmpeq_epi8(_mm256_or_si256(load(at - 1), keyFold_), last_);
    const __m256i lineBefore = _mm256_or_si256(load(at + lineBefore_), seven_);
    const __m256i inner =
        _mm256_cmpeq_epi8(_mm256_or_si256(load(at + inner_), keyFold_), innerByte_);
    const __m256i candidates =
        _mm256_and_si256(_mm256_and_si256(returns, last),
                         _mm256_and_si256(inner, _mm256_cmpeq_epi8(lineBefore, fifteen_)));
    return _mm256_or_si256(stops, candidates);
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
  __m256i returns_, feeds_, fold_, keyFold_, last_, innerByte_, seven_, fifteen_, halfStops_,
      marks_, lineEnds_;
};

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
    if (at >= stop || at + kChunk > lineBound + longest) return at;
    const unsigned char first = bytes[at];
    if (first == 0 || first == kEndMark || (first == kLineFeed && bytes[at - 1] != kReturn)) {
      return at;
    }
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
    for (; at < stop && at + kChunk <= lineBound + longest; at += kChunk) {
      const unsigned char* here = bytes + at;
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

#undef LOFRA_NIBBLE_TABLE

#endif

// What the search knows between chunks: behind the last 13 seen (the start of the current line,
// or the 10 before it).
struct Progress {
  const unsigned char* bytes;
  std::size_t from;
  std::size_t floor;

  std::size_t lineStart() const {
    return floor > from && bytes[floor] == kLineFeed ? floor + 1 : floor;
  }
};

// Takes the chunk of count line ends from at: true when the search ends in it, with the result.
template <class Wide>
inline bool take(const Chunk& chunk, std::size_t at, std::size_t count, const ScanKey& probe,
                 std::size_t longest, const Wide& tests, Progress& progress, LineScan& result) {
  const unsigned char* bytes = progress.bytes;
  if (at + count > progress.floor + longest) {
    // The current line may be too long to be plain: its 13 is the first one of this chunk.
    const std::size_t start = progress.lineStart();
    const std::size_t lineEnd = chunk.returns ? at + __builtin_ctzll(chunk.returns) : at + count;
    if (lineEnd - start > longest) {
      result = {start, false};
      return true;
    }
  }
  std::uint64_t returns = chunk.returns;
  std::uint64_t candidates = chunk.candidates;
  if (chunk.stops) {
    const std::uint64_t before = (std::uint64_t{1} << __builtin_ctzll(chunk.stops)) - 1;
    returns &= before;
    candidates &= before;
  }
  for (; candidates; candidates &= candidates - 1) {
    const std::size_t lineEnd = at + __builtin_ctzll(candidates);
    if (tests.equals(bytes + lineEnd - probe.length, probe.key, probe.length)) {
      result = {lineEnd + (bytes[lineEnd + 1] == kLineFeed ? 2 : 1), true};
      return true;
    }
  }
  if (returns) progress.floor = at + kChunk - __builtin_clzll(returns);
  if (!chunk.stops) return false;
  result = {progress.lineStart(), false};
  return true;
}

// The search over chunks of 64 line ends. A head of the key's length modulo 64, plus one, goes
// byte by byte (the wide loads look one byte behind), so that a chunk begins right where a line
// of the key's length may first end without starting at from: the chunks before that point (the
// near ones) load nothing behind the search's start and test no candidates, but for the one
// line end that may close such a line starting at from, the last byte of the last near chunk.
// The far chunks test candidates wide. The chunks at the end go byte by byte, and so does every
// chunk when nothing is tested wide; a key that holds a byte no plain line holds has no candidate
// at all, and all its chunks are near.
template <class Wide>
[[gnu::always_inline]] inline LineScan scanChunks(const unsigned char* bytes, std::size_t from,
                                                  std::size_t fill, const ScanKey& probe, bool wide,
                                                  std::size_t longest) {
  // A line's 13 must stand before the last byte, so the search looks at line ends up to fill - 1.
  const std::size_t end = fill > from ? fill - 1 : from;
  const Wide tests(probe);
  Progress progress{bytes, from, from};
  LineScan result;
  std::size_t at = from;
  const std::size_t narrowEnd = wide ? std::min(end, from + probe.length % kChunk + 1) : end;
  while (at < narrowEnd) {
    const std::size_t count = std::min(kChunk, narrowEnd - at);
    if (take(chunkByBytes(bytes, from, at, count, probe), at, count, probe, longest, tests,
             progress, result)) {
      return result;
    }
    at += count;
  }
  if (at >= end) return {progress.lineStart(), false};
  const std::size_t wideEnd = end - (end - at) % kChunk;
  const std::size_t farFrom = probe.plain ? from + probe.length + 1 : SIZE_MAX;
  const std::size_t lastNear = probe.plain ? farFrom - kChunk : SIZE_MAX;
  while (at < wideEnd) {
    // Most chunks hold neither a candidate nor a stop, and no line that may be too long: the
    // quick pass goes over them without making their masks.
    const bool far = at >= farFrom;
    std::size_t returnsChunk = SIZE_MAX;
    at = far ? tests.template pass<true>(bytes, at, wideEnd, progress.floor, longest, returnsChunk)
             : tests.template pass<false>(bytes, at, std::min(lastNear, wideEnd), progress.floor,
                                          longest, returnsChunk);
    if (returnsChunk != SIZE_MAX) {
      progress.floor =
          returnsChunk + kChunk - __builtin_clzll(tests.returnsIn(bytes + returnsChunk));
    }
    if (at == wideEnd) break;
    Chunk chunk = far ? tests.template at<true>(bytes + at) : tests.template at<false>(bytes + at);
    if (at == lastNear) {
      chunk.candidates = std::uint64_t{bytes[at + kChunk - 1] == kReturn} << (kChunk - 1);
    }
    if (take(chunk, at, kChunk, probe, longest, tests, progress, result)) return result;
    at += kChunk;
  }
  if (at < end) {
    if (take(chunkByBytes(bytes, from, at, end - at, probe), at, end - at, probe, longest, tests,
             progress, result)) {
      return result;
    }
  }
  return {progress.lineStart(), false};
}

LineScan scanPortable(const unsigned char* bytes, std::size_t from, std::size_t fill,
                      const ScanKey& key, std::size_t longest) {
  return scanChunks<NoWide>(bytes, from, fill, key, false, longest);
}

#if defined(LOFRA_SCAN_X86)

[[gnu::flatten]] LineScan scanSse2(const unsigned char* bytes, std::size_t from, std::size_t fill,
                                   const ScanKey& key, std::size_t longest) {
  return scanChunks<Sse2Wide>(bytes, from, fill, key, true, longest);
}

[[gnu::target("avx2,avx512bw"), gnu::flatten]] LineScan scanAvx512(const unsigned char* bytes,
                                                                   std::size_t from,
                                                                   std::size_t fill,
                                                                   const ScanKey& key,
                                                                   std::size_t longest) {
  return scanChunks<Avx512Wide>(bytes, from, fill, key, true, longest);
}

[[gnu::target("avx2"), gnu::flatten]] LineScan scanAvx2(const unsigned char* bytes,
                                                        std::size_t from, std::size_t fill,
                                                        const ScanKey& key, std::size_t longest) {
  return scanChunks<Avx2Wide>(bytes, from, fill, key, true, longest);
}

#endif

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

bool equalsLowered(const unsigned char* line, const unsigned char* key, std::size_t length) {
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t mine, theirs;
    std::memcpy(&mine, line + i, 8);
    std::memcpy(&theirs, key + i, 8);
    if (lowercase8(mine) != theirs) return false;
  }
  for (; i < length; ++i) {
    if (toLowerAscii(line[i]) != key[i]) return false;
  }
  return true;
}

ScanKey::ScanKey(std::string_view lowered)
    : key(reinterpret_cast<const unsigned char*>(lowered.data())), length(lowered.size()) {
  plain = findStop(key, key + length) == key + length;
  if (lowered.empty()) return;
  inner = lowered.size() >= 2 ? 1 : 0;
  innerByte = key[inner];
  innerFold = foldFor(innerByte);
  lastByte = key[length - 1];
  lastFold = foldFor(lastByte);
}

bool kernelRuns(ScanKernel kernel) {
  switch (kernel) {
    case ScanKernel::portable:
      return true;
#if defined(LOFRA_SCAN_X86)
    case ScanKernel::sse2:
      return true;
    case ScanKernel::avx2:
      return __builtin_cpu_supports("avx2");
    case ScanKernel::avx512:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512bw");
#else
    default:
      return false;
#endif
  }
  return false;
}

ScanKernel widestKernel() {
  static const ScanKernel widest = [] {
    for (ScanKernel kernel : {ScanKernel::avx512, ScanKernel::avx2, ScanKernel::sse2}) {
      if (kernelRuns(kernel)) return kernel;
    }
    return ScanKernel::portable;
  }();
  return widest;
}

LineScan findPlainLineWith(ScanKernel kernel, const unsigned char* bytes, std::size_t from,
                           std::size_t fill, const ScanKey& key, std::size_t longest) {
  switch (kernel) {
#if defined(LOFRA_SCAN_X86)
    case ScanKernel::avx512:
      return scanAvx512(bytes, from, fill, key, longest);
    case ScanKernel::avx2:
      return scanAvx2(bytes, from, fill, key, longest);
    case ScanKernel::sse2:
      return scanSse2(bytes, from, fill, key, longest);
#endif
    default:
      return scanPortable(bytes, from, fill, key, longest);
  }
}

LineScan findPlainLine(const unsigned char* bytes, std::size_t from, std::size_t fill,
                       const ScanKey& key, std::size_t longest) {
  return findPlainLineWith(widestKernel(), bytes, from, fill, key, longest);
}

}  // namespace lofra
