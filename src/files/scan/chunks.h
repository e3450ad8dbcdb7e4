// The search over chunks of 64 line ends that every kernel runs, each with its own wide tests of
// a chunk; the scalar parts the kernels share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "files/line_bytes.h"
#include "files/scan/search.h"

namespace lofra {

// Bucket lines are short: rather than walking line by line, the search looks at 64 possible
// line ends at once. A line of the key's length L ends at e when e holds a 13, the byte L + 1
// before e ends the line before (a 10 or a 13), and two of its bytes match the key's: the last,
// and the second (the first is the same for every line of a letter bucket). Only such
// candidates are compared in full. In the same pass the chunk's bytes that a plain line never
// holds (0, 26, a 10 that does not follow a 13) are marked; the search ends at the line that
// holds the first of them.
struct ScanChunk {
  std::uint64_t returns;     // the 13s
  std::uint64_t stops;       // the bytes no plain line holds
  std::uint64_t candidates;  // the 13s that may end a line equal to the key
};

constexpr std::size_t kScanChunk = 64;

// Whether a quick pass may start at at: a whole chunk lies before stop and within the longest
// line from lineBound, and the byte at at is no stop. Each pass tests that byte by itself here,
// since its wide tests look at a chunk's stops one byte late.
inline bool quickPassStarts(const unsigned char* bytes, std::size_t at, std::size_t stop,
                            std::size_t lineBound, std::size_t longest) {
  if (at >= stop || at + kScanChunk > lineBound + longest) return false;
  const unsigned char first = bytes[at];
  return first != 0 && first != kEndMark && (first != kLineFeed || bytes[at - 1] == kReturn);
}

// One byte at a time, for count (at most 64) line ends from at; the bytes before from are not
// looked at, so this serves where a wide load would reach outside the search.
ScanChunk chunkByBytes(const unsigned char* bytes, std::size_t from, std::size_t at,
                       std::size_t count, const ScanKey& probe);

// The wide tests share their scalar half: the chunk's masks of 13s, 10s, marks (0 and 26) and
// candidates come in from the vectors; a 10 is a stop unless a 13 stands right before it.
inline ScanChunk combineMasks(const unsigned char* at, std::uint64_t returns, std::uint64_t feeds,
                              std::uint64_t marks, std::uint64_t candidates) {
  const std::uint64_t afterReturns = returns << 1 | std::uint64_t{at[-1] == kReturn};
  return {returns, marks | (feeds & ~afterReturns), candidates};
}

// The two bytes of the key a candidate is tested on, as the wide tests compare them: the byte
// with the bit that makes a capital small set, and that bit; for the empty key both are 0xFF, so
// that every 13 behind a line end passes.
constexpr char foldWide(const ScanKey& probe) {
  return probe.length > 0 ? 0x20 : '\xff';
}
constexpr char byteWide(const ScanKey& probe, unsigned char keyByte) {
  return static_cast<char>(probe.length > 0 ? keyByte | 0x20 : 0xFF);
}

// What the search knows between chunks: behind the last 13 seen (the start of the current line,
// or the 10 before it).
struct ScanProgress {
  const unsigned char* bytes;
  std::size_t from;
  std::size_t floor;

  std::size_t lineStart() const {
    return floor > from && bytes[floor] == kLineFeed ? floor + 1 : floor;
  }
};

// Takes the chunk of count line ends from at: true when the search ends in it, with the result.
template <class Wide>
inline bool takeChunk(const ScanChunk& chunk, std::size_t at, std::size_t count,
                      const ScanKey& probe, std::size_t longest, const Wide& tests,
                      ScanProgress& progress, LineScan& result) {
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
  if (returns) progress.floor = at + kScanChunk - __builtin_clzll(returns);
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
  ScanProgress progress{bytes, from, from};
  LineScan result;
  std::size_t at = from;
  const std::size_t narrowEnd = wide ? std::min(end, from + probe.length % kScanChunk + 1) : end;
  while (at < narrowEnd) {
    const std::size_t count = std::min(kScanChunk, narrowEnd - at);
    if (takeChunk(chunkByBytes(bytes, from, at, count, probe), at, count, probe, longest, tests,
                  progress, result)) {
      return result;
    }
    at += count;
  }
  if (at >= end) return {progress.lineStart(), false};
  const std::size_t wideEnd = end - (end - at) % kScanChunk;
  const std::size_t farFrom = probe.plain ? from + probe.length + 1 : SIZE_MAX;
  const std::size_t lastNear = probe.plain ? farFrom - kScanChunk : SIZE_MAX;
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
          returnsChunk + kScanChunk - __builtin_clzll(tests.returnsIn(bytes + returnsChunk));
    }
    if (at == wideEnd) break;
    ScanChunk chunk =
        far ? tests.template at<true>(bytes + at) : tests.template at<false>(bytes + at);
    if (at == lastNear) {
      chunk.candidates = std::uint64_t{bytes[at + kScanChunk - 1] == kReturn} << (kScanChunk - 1);
    }
    if (takeChunk(chunk, at, kScanChunk, probe, longest, tests, progress, result)) return result;
    at += kScanChunk;
  }
  if (at < end) {
    if (takeChunk(chunkByBytes(bytes, from, at, end - at, probe), at, end - at, probe, longest,
                  tests, progress, result)) {
      return result;
    }
  }
  return {progress.lineStart(), false};
}

}  // namespace lofra
