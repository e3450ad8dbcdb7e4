/*
 * Sorts up to 64 line ends into three bit masks, one byte at a time, so that takeChunk() handles
 * them like a wide chunk.
 */
#include "files/scan/chunks.h"

namespace lofra {

// Out of line: it serves the few chunks at a search's ends, and the wide loops stay small.
[[gnu::noinline]] ScanChunk chunkByBytes(const unsigned char* bytes, std::size_t from,
                                         std::size_t at, std::size_t count, const ScanKey& probe) {
  ScanChunk chunk{0, 0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = at + i;
    const unsigned char byte = bytes[end];
    // A 10 at from itself is a stop, whatever stands before it.
    const bool afterReturn = end > from && bytes[end - 1] == kReturn;
    const bool stop = byte == 0 || byte == kEndMark || (byte == kLineFeed && !afterReturn);
    // The length test keeps start from falling below from: with from 0 and length 3, the first
    // possible 13 is at 3.
    bool candidate = probe.plain && byte == kReturn && end - from >= probe.length;
    if (candidate) {
      const std::size_t start = end - probe.length;
      candidate = start == from || bytes[start - 1] == kLineFeed || bytes[start - 1] == kReturn;
      if (candidate && probe.length > 0) {
        // For a key letter the fold is 0x20, so 'A' (0x41) matches 'a' (0x61); otherwise it is 0.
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

}  // namespace lofra
