// The portable kernel, for any machine: the quick pass tests eight bytes at a time in a 64-bit
// word, the chunks that fail it are told apart byte by byte.
#include <cstdint>
#include <cstring>

#include "files/line_bytes.h"
#include "files/scan/chunks.h"
#include "files/scan/kernel.h"
#include "files/scan/shared.h"

namespace lofra {
namespace {

using Word = std::uint64_t;
constexpr Word kOnes = 0x0101010101010101ull;
constexpr Word kHigh = kOnes * 0x80;

// Eight bytes in a word. Every test below is of each byte by itself, with no carry from one byte
// into the next, so they hold in either byte order; only the masks made byte by byte place byte i
// at bit i.
Word wordAt(const unsigned char* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

constexpr Word spread(unsigned char byte) {
  return kOnes * byte;
}

// The high bit of every byte that is not 0.
constexpr Word nonZero(Word v) {
  return (((v & ~kHigh) + ~kHigh) | v) & kHigh;
}

// The tests of the other kernels' quick pass on 64-bit words.
class WordWide {
 public:
  explicit WordWide(const ScanKey& probe)
      : probe_(probe),
        inner_(static_cast<std::ptrdiff_t>(probe.inner) -
               static_cast<std::ptrdiff_t>(probe.length)),
        lineBefore_(-static_cast<std::ptrdiff_t>(probe.length) - 1),
        fold_(spread(static_cast<unsigned char>(foldWide(probe)))),
        last_(spread(static_cast<unsigned char>(byteWide(probe, probe.lastByte)))),
        innerByte_(spread(static_cast<unsigned char>(byteWide(probe, probe.innerByte)))) {}

  std::uint64_t returnsIn(const unsigned char* at) const {
    std::uint64_t returns = 0;
    for (std::size_t i = 0; i < kScanChunk; ++i) returns |= std::uint64_t{at[i] == kReturn} << i;
    return returns;
  }

  // The masks of the chunk from at, byte by byte; kFar: with its candidates (the lines of the
  // key's length that end in it start at or behind the search's start).
  template <bool kFar>
  ScanChunk at(const unsigned char* at) const {
    std::uint64_t returns = 0, feeds = 0, marks = 0, candidates = 0;
    for (std::size_t i = 0; i < kScanChunk; ++i) {
      const unsigned char byte = at[i];
      returns |= std::uint64_t{byte == kReturn} << i;
      feeds |= std::uint64_t{byte == kLineFeed} << i;
      marks |= std::uint64_t{byte == 0 || byte == kEndMark} << i;
    }
    if constexpr (kFar) {
      for (std::uint64_t left = returns; left; left &= left - 1) {
        const unsigned char* end = at + __builtin_ctzll(left);
        const unsigned char before = end[lineBefore_];
        if ((before == kLineFeed || before == kReturn) &&
            (probe_.length == 0 || ((end[-1] | probe_.lastFold) == probe_.lastByte &&
                                    (end[inner_] | probe_.innerFold) == probe_.innerByte))) {
          candidates |= left & -left;
        }
      }
    }
    return combineMasks(at, returns, feeds, marks, candidates);
  }

  // The first chunk from at (at most stop) that is not quiet, as the other kernels' pass; the
  // stops are looked for one byte late, and the byte at at by itself first.
  template <bool kFar>
  std::size_t pass(const unsigned char* bytes, std::size_t at, std::size_t stop,
                   std::size_t lineStart, std::size_t longest, std::size_t& returnsChunk) const {
    std::size_t lineBound = lineStart;
    if (!quickPassStarts(bytes, at, stop, lineBound, longest)) return at;
    const Word returnByte = spread(kReturn), feedByte = spread(kLineFeed);
    const Word markByte = spread(kEndMark), seven = spread(7), fifteen = spread(15);
    const Word fold = fold_, lastByte = last_, innerByte = innerByte_;
    const std::ptrdiff_t inner = inner_, lineBefore = lineBefore_;
    std::size_t lastReturns = returnsChunk;
    for (; at < stop && at + kScanChunk <= lineBound + longest; at += kScanChunk) {
      // The high bit of each byte stays set where the chunk is quiet: the byte behind is not a
      // 0 or a 26, and, at a 13, no candidate ends there ((byte | b) ^ c is 0 where byte | b
      // equals c); elsewhere the byte behind is not a 10.
      Word loud = 0, returns = 0;
      for (std::size_t part = 0; part < kScanChunk; part += 8) {
        const unsigned char* here = bytes + at + part;
        const Word returnsHere = ~nonZero(wordAt(here) ^ returnByte) & kHigh;
        const Word after = wordAt(here + 1);
        Word atReturns = kHigh;
        if constexpr (kFar) {
          atReturns = nonZero(((wordAt(here - 1) | fold) ^ lastByte) |
                              ((wordAt(here + inner) | fold) ^ innerByte) |
                              ((wordAt(here + lineBefore) | seven) ^ fifteen));
        }
        const Word quiet = nonZero(after) & nonZero(after ^ markByte) &
                           ((returnsHere & atReturns) | (~returnsHere & nonZero(after ^ feedByte)));
        loud |= ~quiet & kHigh;
        returns |= returnsHere;
      }
      if (loud != 0) break;
      if (returns != 0) lineBound = lastReturns = at;
    }
    returnsChunk = lastReturns;
    return at;
  }

  bool equals(const unsigned char* line, const unsigned char* key, std::size_t length) const {
    return equalsLowered(line, key, length);
  }

 private:
  const ScanKey& probe_;
  std::ptrdiff_t inner_, lineBefore_;
  Word fold_, last_, innerByte_;
};

LineScan scanPortable(const unsigned char* bytes, std::size_t from, std::size_t fill,
                      const ScanKey& key, std::size_t longest) {
  return scanChunks<WordWide>(bytes, from, fill, key, true, longest);
}

bool runsEverywhere() {
  return true;
}

}  // namespace

extern const ScanKernelInfo kPortableScan{"portable", 0, runsEverywhere, scanPortable,
                                          findStopInWords};

}  // namespace lofra
