#include "files/line_reader.h"

#include <cstdint>

#include "base/ascii.h"
#include "files/file_errors.h"
#include "files/line_file.h"
#include "files/line_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lofra {

bool refill(LineFile& file, const CallSite& at) {
  if (file.physicalEnd) {
    file.fill = file.position = 0;
    file.dataMayFollow = false;
    return false;
  }
  if (file.beforeWait != nullptr && *file.beforeWait) (*file.beforeWait)();
  Transfer got = posix::readSome(file.handle.fd(), file.block->bytes, kInputBlock);
  if (got.error != 0) {
    raiseStepFailure(errorNumberFor(got.error, FileStep::transfer), FailStep::read, 0, got.error,
                     at);
  }
  file.fill = got.bytes;
  file.position = 0;
  if (got.bytes == 0) file.dataMayFollow = false;
  file.bytesRead += static_cast<off_t>(got.bytes);
  // A short read of an ordinary file stops at its end. Stopping where this program's writes
  // ended, it shows the file is as they left it: a file grown since reads on, one cut short
  // still ends at a read of 0 bytes.
  file.physicalEnd = got.bytes < kInputBlock && file.bytesRead == file.knownSize;
  return got.bytes > 0;
}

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

void appendChecked(std::string& line, const unsigned char* bytes, std::size_t count,
                   const CallSite& at) {
  if (line.size() + count > kLongestLine) raiseStepFailure(kIllegalCall, FailStep::read, 0, 0, at);
  line.append(reinterpret_cast<const char*>(bytes), count);
}

// A 10 and every 10 right behind it stay in the line, and so does a 13 right behind them.
// True when the data end inside the run, which completes the line. With bucketEnds, a 13 10
// behind the run that the data end right behind is the line end writeLine put there: only the
// last line of file #1 can end in 10, and it is the last line of its bucket file.
bool takeLineFeedRun(LineFile& file, std::string& line, bool bucketEnds, const CallSite& at) {
  static constexpr unsigned char kFeed = kLineFeed;
  static constexpr unsigned char kCarriage = kReturn;
  ++file.position;
  for (;;) {
    int next;
    do {
      appendChecked(line, &kFeed, 1, at);
    } while ((next = takeByte(file, at)) == kLineFeed);
    if (next < 0) return true;
    if (next != kReturn) {
      --file.position;  // it begins the rest of the line
      return false;
    }
    if (!bucketEnds) {
      appendChecked(line, &kCarriage, 1, at);
      return false;
    }
    const int after = takeByte(file, at);
    if (after == kLineFeed && atDataEnd(file, at)) return true;
    appendChecked(line, &kCarriage, 1, at);
    if (after < 0) return true;
    if (after != kLineFeed) {
      --file.position;
      return false;
    }
    // The 10 behind the 13 begins a further run, as the general rule reads it.
  }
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

void readLineInto(LineFile& file, std::string& line, const CallSite& at, bool bucketEnds) {
  line.clear();
  continueLineInto(file, line, at, bucketEnds);
}

void continueLineInto(LineFile& file, std::string& line, const CallSite& at, bool bucketEnds) {
  for (;;) {
    if (file.position == file.fill && !refill(file, at)) return;
    const unsigned char* bytes = file.block->bytes;
    const unsigned char* begin = bytes + file.position;
    const unsigned char* stop = findStop(begin, bytes + file.fill);
    appendChecked(line, begin, static_cast<std::size_t>(stop - begin), at);
    file.position = static_cast<std::size_t>(stop - bytes);
    if (file.position == file.fill) continue;
    switch (*stop) {
      case kEndMark:
        file.dataMayFollow = false;
        return;
      case 0:
        ++file.position;  // a line never holds a 0
        break;
      case kReturn: {
        ++file.position;
        int next = takeByte(file, at);
        if (next >= 0 && next != kLineFeed) --file.position;
        return;
      }
      default:
        if (takeLineFeedRun(file, line, bucketEnds, at)) return;
        break;
    }
  }
}

namespace {

// The 13 behind a line is its end, and so is a 10 right behind the 13.
void passLineEnd(LineFile& file, std::size_t returnAt, const CallSite& at) {
  file.position = returnAt + 1;
  const int next = takeByte(file, at);
  if (next >= 0 && next != kLineFeed) --file.position;
}

// The line from the position, which the end of the block cuts, has no byte the general reader
// stops at before that end. It is compared where it stands: the part in this block before the
// refill, the rest in the next block; a line the general reader has to take there is given the
// part taken so far (the key's bytes stand for it when they matched).
bool findCrossingLine(LineFile& file, std::string_view lowered, std::string& scratch,
                      const CallSite& at) {
  const auto* key = reinterpret_cast<const unsigned char*>(lowered.data());
  const std::size_t head = file.fill - file.position;
  const bool headMatches =
      head <= lowered.size() && equalsLowered(file.block->bytes + file.position, key, head);
  file.position = file.fill;
  if (!refill(file, at)) return headMatches && head == lowered.size();
  const unsigned char* bytes = file.block->bytes;
  const auto rest = static_cast<std::size_t>(findStop(bytes, bytes + file.fill) - bytes);
  if (rest < file.fill && bytes[rest] == kReturn && head + rest <= kLongestLine) {
    const bool found =
        headMatches && head + rest == lowered.size() && equalsLowered(bytes, key + head, rest);
    passLineEnd(file, rest, at);
    return found;
  }
  if (headMatches) {
    scratch.assign(lowered.substr(0, head));
  } else {
    scratch.assign(head, ' ');
  }
  continueLineInto(file, scratch, at, true);
  if (!headMatches || scratch.size() != lowered.size()) return false;
  lowercaseInPlace(scratch);
  return scratch == lowered;
}

}  // namespace

bool findLineIn(LineFile& file, std::string_view lowered, bool skipFirst, std::string& scratch,
                const CallSite& at) {
  bool skip = skipFirst;
  const ScanKey key(lowered);
  for (;;) {
    if (takeByte(file, at) < 0) return false;
    --file.position;
    if (!skip) {
      // Plain lines are compared where they stand in the block, without a copy.
      const LineScan scan =
          findPlainLine(file.block->bytes, file.position, file.fill, key, kLongestLine);
      const bool tookAny = scan.next != file.position;
      file.position = scan.next;
      if (scan.found) return true;
      const unsigned char* bytes = file.block->bytes;
      if (file.position < file.fill && file.fill - file.position <= kLongestLine &&
          findStop(bytes + file.position, bytes + file.fill) == bytes + file.fill) {
        if (findCrossingLine(file, lowered, scratch, at)) return true;
        continue;
      }
      if (tookAny) continue;  // a 26 or a line for the general reader
    }
    readLineInto(file, scratch, at, true);
    // Only a line of the key's length is worth lowering.
    if (!skip && scratch.size() == lowered.size()) {
      lowercaseInPlace(scratch);
      if (scratch == lowered) return true;
    }
    skip = false;
  }
}

}  // namespace lofra
