// The NEON kernel: 64 line ends tested 16 at a time. Every aarch64 CPU has NEON, so it needs no
// test of the machine. Its masks are built for a little-endian machine (byte i of a chunk is bit
// i), so a big-endian build goes without it.
#include "files/scan/kernel.h"

#if defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define LOFRA_SCAN_NEON 1
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "files/line_bytes.h"
#include "files/scan/chunks.h"
#include "files/scan/shared.h"
#endif

namespace lofra {
namespace {

#if defined(LOFRA_SCAN_NEON)

// The tests of the AVX-512 kernel on 16-byte vectors: NEON has no byte mask to move out of a
// vector, so the quick pass keeps every test in vectors and takes one minimum across them, and
// only the chunks that fail it get masks.
class NeonWide {
 public:
  explicit NeonWide(const ScanKey& probe)
      : inner_(static_cast<std::ptrdiff_t>(probe.inner) -
               static_cast<std::ptrdiff_t>(probe.length)),
        lineBefore_(-static_cast<std::ptrdiff_t>(probe.length) - 1),
        fold_(static_cast<std::uint8_t>(foldWide(probe))),
        last_(static_cast<std::uint8_t>(byteWide(probe, probe.lastByte))),
        innerByte_(static_cast<std::uint8_t>(byteWide(probe, probe.innerByte))) {}

  // The 13s of the 64 bytes from at.
  std::uint64_t returnsIn(const unsigned char* at) const {
    const uint8x16_t returns = vdupq_n_u8(kReturn);
    return bits(vceqq_u8(load(at), returns), vceqq_u8(load(at + 16), returns),
                vceqq_u8(load(at + 32), returns), vceqq_u8(load(at + 48), returns));
  }

  // The masks of the chunk from at; kFar: with its candidates (the lines of the key's length
  // that end in it start at or behind the search's start).
  template <bool kFar>
  ScanChunk at(const unsigned char* at) const {
    uint8x16_t returns[4], feeds[4], marks[4], candidates[4];
    for (int part = 0; part < 4; ++part) {
      const unsigned char* quarter = at + 16 * part;
      const uint8x16_t here = load(quarter);
      returns[part] = vceqq_u8(here, vdupq_n_u8(kReturn));
      feeds[part] = vceqq_u8(here, vdupq_n_u8(kLineFeed));
      marks[part] = vorrq_u8(vceqzq_u8(here), vceqq_u8(here, vdupq_n_u8(kEndMark)));
      candidates[part] = vdupq_n_u8(0);
      if constexpr (kFar) {
        const uint8x16_t lineBefore = load(quarter + lineBefore_);
        const uint8x16_t lineEnd = vorrq_u8(vceqq_u8(lineBefore, vdupq_n_u8(kLineFeed)),
                                            vceqq_u8(lineBefore, vdupq_n_u8(kReturn)));
        const uint8x16_t last =
            vceqq_u8(vorrq_u8(load(quarter - 1), vdupq_n_u8(fold_)), vdupq_n_u8(last_));
        const uint8x16_t inner =
            vceqq_u8(vorrq_u8(load(quarter + inner_), vdupq_n_u8(fold_)), vdupq_n_u8(innerByte_));
        candidates[part] = vandq_u8(vandq_u8(returns[part], lineEnd), vandq_u8(last, inner));
      }
    }
    return combineMasks(at, bits(returns[0], returns[1], returns[2], returns[3]),
                        bits(feeds[0], feeds[1], feeds[2], feeds[3]),
                        bits(marks[0], marks[1], marks[2], marks[3]),
                        bits(candidates[0], candidates[1], candidates[2], candidates[3]));
  }

  // The first chunk from at (at most stop) that is not quiet, as the other kernels' pass: that
  // holds a candidate or a stop, or where the current line, which starts behind lineStart or the
  // last 13 passed, may be too long to be plain. The stops are looked for one byte late: the
  // byte behind a 13 may be a 10, the one behind any other byte may not; the chunk's first
  // byte is tested before the loop, and each chunk tests the next one's.
  template <bool kFar>
  [[gnu::noinline]] std::size_t pass(const unsigned char* bytes, std::size_t at, std::size_t stop,
                                     std::size_t lineStart, std::size_t longest,
                                     std::size_t& returnsChunk) const {
    std::size_t lineBound = lineStart;
    if (!quickPassStarts(bytes, at, stop, lineBound, longest)) return at;
    const uint8x16_t returnByte = vdupq_n_u8(kReturn);
    const uint8x16_t feedByte = vdupq_n_u8(kLineFeed);
    const uint8x16_t markByte = vdupq_n_u8(kEndMark);
    const uint8x16_t fold = vdupq_n_u8(fold_);
    const uint8x16_t lastByte = vdupq_n_u8(last_);
    const uint8x16_t innerByte = vdupq_n_u8(innerByte_);
    const uint8x16_t seven = vdupq_n_u8(7);
    const uint8x16_t fifteen = vdupq_n_u8(15);
    const std::ptrdiff_t inner = inner_, lineBefore = lineBefore_;
    std::size_t lastReturns = returnsChunk;
    for (; at < stop && at + kScanChunk <= lineBound + longest; at += kScanChunk) {
      const unsigned char* here = bytes + at;
      // Each test leaves a byte that is 0 where the chunk is not quiet: a 0 or a 26 behind a
      // byte; a 10 behind a byte that is not a 13; at each 13 the test of a candidate.
      uint8x16_t quiet = vdupq_n_u8(0xFF);
      uint8x16_t anyReturns = vdupq_n_u8(0);
#pragma GCC unroll 4
      for (int part = 0; part < 4; ++part) {
        const unsigned char* quarter = here + 16 * part;
        const uint8x16_t returns = vceqq_u8(load(quarter), returnByte);
        const uint8x16_t after = load(quarter + 1);
        const uint8x16_t marks = vminq_u8(after, veorq_u8(after, markByte));
        const uint8x16_t strayFeeds = veorq_u8(after, feedByte);
        uint8x16_t atReturns = vdupq_n_u8(0xFF);
        if constexpr (kFar) {
          // (byte | b) ^ c is 0 where byte | b equals c; a byte from 8 to 15 before the line
          // lets a candidate through, to be told apart by the exact masks.
          const uint8x16_t last = veorq_u8(vorrq_u8(load(quarter - 1), fold), lastByte);
          const uint8x16_t second = veorq_u8(vorrq_u8(load(quarter + inner), fold), innerByte);
          const uint8x16_t lineEnd = veorq_u8(vorrq_u8(load(quarter + lineBefore), seven), fifteen);
          atReturns = vorrq_u8(vorrq_u8(last, second), lineEnd);
        }
        quiet = vminq_u8(quiet, vminq_u8(marks, vbslq_u8(returns, atReturns, strayFeeds)));
        anyReturns = vorrq_u8(anyReturns, returns);
      }
      if (vminvq_u8(quiet) == 0) break;
      if (vmaxvq_u32(vreinterpretq_u32_u8(anyReturns)) != 0) lineBound = lastReturns = at;
    }
    returnsChunk = lastReturns;
    return at;
  }

  // line (as read) lowercased equals the key, which has the same length.
  bool equals(const unsigned char* line, const unsigned char* key, std::size_t length) const {
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
      const uint8x16_t mine = load(line + i);
      const uint8x16_t capitals = vcltq_u8(vsubq_u8(mine, vdupq_n_u8('A')), vdupq_n_u8(26));
      const uint8x16_t lowered = vorrq_u8(mine, vandq_u8(capitals, vdupq_n_u8(0x20)));
      if (vmaxvq_u8(veorq_u8(lowered, load(key + i))) != 0) return false;
    }
    return equalsLowered(line + i, key + i, length - i);
  }

 private:
  static uint8x16_t load(const unsigned char* p) {
    return vld1q_u8(p);
  }

  // One bit a byte of four compares' results (0 or 0xFF), byte i of the 64 as bit i: each byte
  // keeps its bit of its eight, and three pairwise additions gather the eights into a byte.
  static std::uint64_t bits(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t ab = vpaddq_u8(vandq_u8(a, weights), vandq_u8(b, weights));
    const uint8x16_t cd = vpaddq_u8(vandq_u8(c, weights), vandq_u8(d, weights));
    const uint8x16_t quads = vpaddq_u8(ab, cd);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(quads, quads)), 0);
  }

  std::ptrdiff_t inner_, lineBefore_;
  std::uint8_t fold_, last_, innerByte_;
};

// The first stop 16 bytes at a time: a vector with no byte below 27 is passed by one test, a
// vector that holds one is looked at byte by byte.
const unsigned char* findStopNeon(const unsigned char* next, const unsigned char* end) {
  for (; end - next >= 16; next += 16) {
    if (vmaxvq_u8(vcleq_u8(vld1q_u8(next), vdupq_n_u8(kEndMark))) == 0) continue;
    for (int i = 0; i < 16; ++i) {
      if (isStop(next[i])) return next + i;
    }
  }
  return findStopInWords(next, end);
}

[[gnu::flatten]] LineScan scanNeon(const unsigned char* bytes, std::size_t from, std::size_t fill,
                                   const ScanKey& key, std::size_t longest) {
  return scanChunks<NeonWide>(bytes, from, fill, key, true, longest);
}

bool neonRuns() {
  return true;
}

#else

// Built for another machine: never chosen.
constexpr ScanEntry scanNeon = nullptr;
constexpr StopEntry findStopNeon = nullptr;
bool neonRuns() {
  return false;
}

#endif

}  // namespace

extern const ScanKernelInfo kNeonScan{"neon", 2, neonRuns, scanNeon, findStopNeon};

}  // namespace lofra
