#include "files/line_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "files/line_reader.h"

#if defined(__x86_64__) || defined(__i386__)
#define LOFRA_SCAN_X86 1
#include <immintrin.h>
#endif

namespace lofra {
namespace {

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

// What the chunk tests compare against: the key's length and the two bytes tested, each with
// the bit that makes a capital letter small when the key's byte is a letter.
struct Probe {
  const unsigned char* key;
  std::size_t length;
  std::size_t inner;  // the key byte tested besides the last: the second, or the only one
  unsigned char innerByte, innerFold;
  unsigned char lastByte, lastFold;
  bool plain;  // free of the bytes no plain line holds, so that a plain line may equal it
};

unsigned char foldFor(unsigned char keyByte) {
  return keyByte >= 'a' && keyByte <= 'z' ? 0x20 : 0;
}

// Eight bytes with A-Z made a-z at once: the high bit of a byte marks an A-Z below 128.
std::uint64_t lowered8(std::uint64_t bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  std::uint64_t low7 = bytes & ~kHigh;
  std::uint64_t atLeastA = low7 + kOnes * (0x80 - 'A');
  std::uint64_t aboveZ = low7 + kOnes * (0x80 - 'Z' - 1);
  std::uint64_t capitals = (atLeastA ^ aboveZ) & ~bytes & kHigh;
  return bytes | (capitals >> 2);
}

// line (as read) lowercased equals the key, which has the same length.
bool equalsLowered(const unsigned char* line, const unsigned char* key, std::size_t length) {
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t mine, theirs;
    std::memcpy(&mine, line + i, 8);
    std::memcpy(&theirs, key + i, 8);
    if (lowered8(mine) != theirs) return false;
  }
  for (; i < length; ++i) {
    if (toLowerAscii(line[i]) != key[i]) return false;
  }
  return true;
}

// One byte at a time, for count (at most 64) line ends from at; the bytes before from are not
// looked at, so this serves where a wide load would reach outside the search.
[[gnu::noinline]] Chunk chunkByBytes(const unsigned char* bytes, std::size_t from, std::size_t at,
                                     std::size_t count, const Probe& probe) {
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

// Behind the last 13 before at, which lies behind floor, looked for byte by byte.
std::size_t floorByBytes(const unsigned char* bytes, std::size_t at, std::size_t floor) {
  while (at > floor && bytes[at - 1] != kReturn) --at;
  return at;
}

// The chunk test of the portable search: it never has a whole chunk to test wide.
struct NoWide {
  explicit NoWide(const Probe&) {}
  Chunk at(const unsigned char*) const { return {0, 0, 0}; }
  std::size_t lineFloor(const unsigned char* bytes, std::size_t at, std::size_t floor) const {
    return floorByBytes(bytes, at, floor);
  }
  std::size_t pass(const unsigned char*, std::size_t at, std::size_t, std::size_t&,
                   std::size_t) const {
    return at;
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

// 64 line ends 16 at a time, with the vectors it compares against made once.
class Sse2Wide {
 public:
  explicit Sse2Wide(const Probe& probe)
      : inner_(static_cast<std::ptrdiff_t>(probe.inner) -
               static_cast<std::ptrdiff_t>(probe.length)),
        lineBefore_(-static_cast<std::ptrdiff_t>(probe.length) - 1),
        returns_(_mm_set1_epi8(kReturn)),
        feeds_(_mm_set1_epi8(kLineFeed)),
        fold_(_mm_set1_epi8(0x20)),
        last_(_mm_set1_epi8(probe.lastByte | 0x20)),
        innerByte_(_mm_set1_epi8(probe.innerByte | 0x20)) {}

  // Behind the last 13 before at, which lies behind floor.
  static std::size_t lineFloor(const unsigned char* bytes, std::size_t at, std::size_t floor) {
    return floorByBytes(bytes, at, floor);
  }

  // Every byte it loads lies at or behind the search's start.
  Chunk at(const unsigned char* at) const {
    std::uint64_t masks[4] = {0, 0, 0, 0};
    for (int part = 0; part < 4; ++part) at16(at + 16 * part, 16 * part, masks);
    return combine(at, masks[0], masks[1], masks[2], masks[3]);
  }

  // The first chunk from at (at most stop) that is not quiet: that holds a candidate or a stop,
  // or where the current line, which starts behind lineBound, may be too long to be plain.
  std::size_t pass(const unsigned char* bytes, std::size_t at, std::size_t stop,
                   std::size_t& lineBound, std::size_t longest) const {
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
        any = _mm_or_si128(any, _mm_or_si128(candidates(quarter, before, returnsHere),
                                             _mm_or_si128(marks, strayFeeds)));
        returns = _mm_or_si128(returns, returnsHere);
      }
      if (_mm_movemask_epi8(any) != 0) break;
      if (_mm_movemask_epi8(returns) != 0) lineBound = at;
    }
    return at;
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

  void at16(const unsigned char* at, int shift, std::uint64_t* masks) const {
    const __m128i here = load(at);
    const __m128i returns = _mm_cmpeq_epi8(here, returns_);
    const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(here, _mm_setzero_si128()),
                                       _mm_cmpeq_epi8(here, _mm_set1_epi8(kEndMark)));
    masks[0] |= bits(returns, shift);
    masks[1] |= bits(_mm_cmpeq_epi8(here, feeds_), shift);
    masks[2] |= bits(marks, shift);
    masks[3] |= bits(candidates(at, load(at - 1), returns), shift);
  }

  std::ptrdiff_t inner_, lineBefore_;
  __m128i returns_, feeds_, fold_, last_, innerByte_;
};

// The same 32 at a time. A byte shuffle finds the 0s and 26s, and the 10s and 13s before a
// line, in two steps each.
class Avx2Wide {
 public:
  [[gnu::target("avx2")]] explicit Avx2Wide(const Probe& probe)
      : inner_(static_cast<std::ptrdiff_t>(probe.inner) -
               static_cast<std::ptrdiff_t>(probe.length)),
        lineBefore_(-static_cast<std::ptrdiff_t>(probe.length) - 1),
        returns_(_mm256_set1_epi8(kReturn)),
        feeds_(_mm256_set1_epi8(kLineFeed)),
        fold_(_mm256_set1_epi8(0x20)),
        last_(_mm256_set1_epi8(probe.lastByte | 0x20)),
        innerByte_(_mm256_set1_epi8(probe.innerByte | 0x20)),
        seven_(_mm256_set1_epi8(7)),
        fifteen_(_mm256_set1_epi8(15)),
        halfStops_(_mm256_setr_epi8(0, 0, 0, 0, 0, kLineFeed, 0, 0, 15, 0, 0, 21, 0, kEndMark, 0, 0,
                                    0, 0, 0, 0, 0, kLineFeed, 0, 0, 15, 0, 0, 21, 0, kEndMark, 0,
                                    0)),
        marks_(_mm256_setr_epi8(LOFRA_NIBBLE_TABLE(0, kEndMark, 0x80),
                                LOFRA_NIBBLE_TABLE(0, kEndMark, 0x80))),
        lineEnds_(_mm256_setr_epi8(LOFRA_NIBBLE_TABLE(0x80, kLineFeed, kReturn),
                                   LOFRA_NIBBLE_TABLE(0x80, kLineFeed, kReturn))) {}

  // Behind the last 13 before at, which lies behind floor: the chunk before at holds one after
  // a quick pass, so one look at it mostly does.
  [[gnu::target("avx2")]] std::size_t lineFloor(const unsigned char* bytes, std::size_t at,
                                                std::size_t floor) const {
    if (at - floor >= kChunk) {
      const std::uint64_t returns =
          bits(_mm256_cmpeq_epi8(load(bytes + at - kChunk), returns_), 0) |
          bits(_mm256_cmpeq_epi8(load(bytes + at - 32), returns_), 32);
      if (returns) return at - __builtin_clzll(returns);
    }
    return floorByBytes(bytes, at, floor);
  }

  [[gnu::target("avx2")]] Chunk at(const unsigned char* at) const {
    std::uint64_t masks[4] = {0, 0, 0, 0};
    at32(at, 0, masks);
    at32(at + 32, 32, masks);
    return combine(at, masks[0], masks[1], masks[2], masks[3]);
  }

  // The first chunk from at (at most stop) that may not be quiet: that holds a candidate or a
  // stop, or where the current line, which starts behind lineBound, may be too long to be plain.
  // The test is loose (a chunk that fails it is only a suspect, which take() tests exactly) and
  // looks for stops one byte late, in the bytes from at + 1 to at + 64, so the byte at at is
  // looked at first, by itself.
  // A chunk without a 13 is a suspect as well, so that no line met here runs over two chunks.
  [[gnu::target("avx2"), gnu::noinline]] std::size_t pass(const unsigned char* bytes,
                                                          std::size_t at, std::size_t stop,
                                                          std::size_t& lineBound,
                                                          std::size_t longest) const {
    // With a 13 in every chunk passed, each line met is shorter than two chunks.
    if (longest < 2 * kChunk || at + kChunk > lineBound + longest) return at;
    const unsigned char first = bytes[at];
    if (first == 0 || first == kEndMark || (first == kLineFeed && bytes[at - 1] != kReturn)) {
      return at;
    }
    for (; at < stop; at += kChunk) {
      __m256i returnsLow, returnsHigh;
      const __m256i low = suspects(bytes + at, returnsLow);
      const __m256i any = _mm256_or_si256(low, suspects(bytes + at + 32, returnsHigh));
      const __m256i returns = _mm256_or_si256(returnsLow, returnsHigh);
      if (!_mm256_testz_si256(any, any) || _mm256_testz_si256(returns, returns)) break;
    }
    return at;
  }

 private:
  // The suspect bytes of 32 line ends from at; returns gets their 13s. A candidate needs the
  // key's last and second bytes, and a byte from 8 to 15 before the line. The byte behind a 13
  // has 15 flipped in, so that the 10 of a line end turns into a harmless 5 while a 0 or a 26
  // turns into 15 or 21; then 0, 10, 26, 15 and 21 are suspects, told apart by the low four
  // bits of (byte + 33) / 2.
  [[gnu::target("avx2")]] __m256i suspects(const unsigned char* at, __m256i& returns) const {
    returns = _mm256_cmpeq_epi8(load(at), returns_);
    const __m256i last = _mm256_cmpeq_epi8(_mm256_or_si256(load(at - 1), fold_), last_);
    const __m256i lineBefore = _mm256_or_si256(load(at + lineBefore_), seven_);
    const __m256i inner = _mm256_cmpeq_epi8(_mm256_or_si256(load(at + inner_), fold_), innerByte_);
    const __m256i candidates =
        _mm256_and_si256(_mm256_and_si256(returns, last),
                         _mm256_and_si256(inner, _mm256_cmpeq_epi8(lineBefore, fifteen_)));
    const __m256i after = _mm256_xor_si256(load(at + 1), _mm256_and_si256(returns, fifteen_));
    const __m256i halves = _mm256_avg_epu8(after, fold_);
    const __m256i stops = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(halfStops_, halves), after);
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
    const __m256i last = _mm256_cmpeq_epi8(_mm256_or_si256(before, fold_), last_);
    const __m256i inner = _mm256_cmpeq_epi8(_mm256_or_si256(load(at + inner_), fold_), innerByte_);
    const __m256i lineEnd = isIn(lineEnds_, load(at + lineBefore_));
    return _mm256_and_si256(_mm256_and_si256(returns, lineEnd), _mm256_and_si256(last, inner));
  }

  [[gnu::target("avx2")]] void at32(const unsigned char* at, int shift,
                                    std::uint64_t* masks) const {
    const __m256i here = load(at);
    const __m256i returns = _mm256_cmpeq_epi8(here, returns_);
    masks[0] |= bits(returns, shift);
    masks[1] |= bits(_mm256_cmpeq_epi8(here, feeds_), shift);
    masks[2] |= bits(isIn(marks_, here), shift);
    masks[3] |= bits(candidates(at, load(at - 1), returns), shift);
  }

  std::ptrdiff_t inner_, lineBefore_;
  __m256i returns_, feeds_, fold_, last_, innerByte_, seven_, fifteen_, halfStops_, marks_,
      lineEnds_;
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
  // Brings floor up to date for the line ends before at, which the quick test passed over.
  void catchUp(std::size_t at) { floor = floorByBytes(bytes, at, floor); }
};

// Takes the chunk of count line ends from at: true when the search ends in it, with the result.
inline bool take(const Chunk& chunk, std::size_t at, std::size_t count, const Probe& probe,
                 std::size_t longest, Progress& progress, LineScan& result) {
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
    if (equalsLowered(bytes + lineEnd - probe.length, probe.key, probe.length)) {
      result = {lineEnd + (bytes[lineEnd + 1] == kLineFeed ? 2 : 1), true};
      return true;
    }
  }
  if (returns) progress.floor = at + kChunk - __builtin_clzll(returns);
  if (!chunk.stops) return false;
  result = {progress.lineStart(), false};
  return true;
}

// The search over chunks of 64 line ends. Wide tests a whole chunk whose loads stay inside the
// search; the chunks at the start and at the end go byte by byte, and so does every chunk when
// the key is empty (nothing to test) or holds a byte no plain line holds (no candidates at all).
template <class Wide>
[[gnu::always_inline]] inline LineScan scanChunks(const unsigned char* bytes, std::size_t from,
                                                  std::size_t fill, const Probe& probe, bool wide,
                                                  std::size_t longest) {
  // A line's 13 must stand before the last byte, so the search looks at line ends up to fill - 1.
  const std::size_t end = fill > from ? fill - 1 : from;
  const std::size_t wideFrom = wide ? from + probe.length + 1 : end;
  Progress progress{bytes, from, from};
  LineScan result;
  std::size_t at = from;
  // Byte by byte up to where the wide loads stay inside the search, or to the end.
  const std::size_t narrowEnd = end - at < kChunk ? end : std::min(wideFrom, end);
  while (at < narrowEnd) {
    const std::size_t count = std::min(kChunk, narrowEnd - at);
    if (take(chunkByBytes(bytes, from, at, count, probe), at, count, probe, longest, progress,
             result)) {
      return result;
    }
    at += count;
  }
  if (at >= end) return {progress.lineStart(), false};
  const Wide tests(probe);
  // Most chunks hold neither a candidate nor a stop, and no line that may be too long: the
  // quick pass goes over them without making their masks. The current line starts behind
  // lineBound.
  std::size_t lineBound = progress.floor;
  const std::size_t wideEnd = end - (end - at) % kChunk;
  while (at < wideEnd) {
    at = tests.pass(bytes, at, wideEnd, lineBound, longest);
    if (at == wideEnd) break;
    progress.floor = tests.lineFloor(bytes, at, progress.floor);
    if (take(tests.at(bytes + at), at, kChunk, probe, longest, progress, result)) return result;
    lineBound = progress.floor;
    at += kChunk;
  }
  progress.catchUp(at);
  if (at < end) {
    if (take(chunkByBytes(bytes, from, at, end - at, probe), at, end - at, probe, longest, progress,
             result)) {
      return result;
    }
  }
  return {progress.lineStart(), false};
}

Probe probeFor(std::string_view key) {
  Probe probe{};
  probe.key = reinterpret_cast<const unsigned char*>(key.data());
  probe.length = key.size();
  probe.plain = true;
  for (unsigned char byte : key) {
    if (byte == 0 || byte == kLineFeed || byte == kReturn || byte == kEndMark) probe.plain = false;
  }
  if (key.empty()) return probe;
  probe.inner = key.size() >= 2 ? 1 : 0;
  probe.innerByte = probe.key[probe.inner];
  probe.innerFold = foldFor(probe.innerByte);
  probe.lastByte = probe.key[key.size() - 1];
  probe.lastFold = foldFor(probe.lastByte);
  return probe;
}

LineScan scanPortable(const unsigned char* bytes, std::size_t from, std::size_t fill,
                      std::string_view key, std::size_t longest) {
  return scanChunks<NoWide>(bytes, from, fill, probeFor(key), false, longest);
}

#if defined(LOFRA_SCAN_X86)

[[gnu::flatten]] LineScan scanSse2(const unsigned char* bytes, std::size_t from, std::size_t fill,
                                   std::string_view key, std::size_t longest) {
  const Probe probe = probeFor(key);
  return scanChunks<Sse2Wide>(bytes, from, fill, probe, probe.plain && !key.empty(), longest);
}

[[gnu::target("avx2"), gnu::flatten]] LineScan scanAvx2(const unsigned char* bytes,
                                                        std::size_t from, std::size_t fill,
                                                        std::string_view key, std::size_t longest) {
  const Probe probe = probeFor(key);
  return scanChunks<Avx2Wide>(bytes, from, fill, probe, probe.plain && !key.empty(), longest);
}

#endif

}  // namespace

bool kernelRuns(ScanKernel kernel) {
  switch (kernel) {
    case ScanKernel::portable:
      return true;
#if defined(LOFRA_SCAN_X86)
    case ScanKernel::sse2:
      return true;
    case ScanKernel::avx2:
      return __builtin_cpu_supports("avx2");
#else
    default:
      return false;
#endif
  }
  return false;
}

ScanKernel widestKernel() {
  static const ScanKernel widest = [] {
    for (ScanKernel kernel : {ScanKernel::avx2, ScanKernel::sse2}) {
      if (kernelRuns(kernel)) return kernel;
    }
    return ScanKernel::portable;
  }();
  return widest;
}

LineScan findPlainLineWith(ScanKernel kernel, const unsigned char* bytes, std::size_t from,
                           std::size_t fill, std::string_view key, std::size_t longest) {
  switch (kernel) {
#if defined(LOFRA_SCAN_X86)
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
                       std::string_view key, std::size_t longest) {
  return findPlainLineWith(widestKernel(), bytes, from, fill, key, longest);
}

}  // namespace lofra
