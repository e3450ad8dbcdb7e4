#include "files/line_reader.h"

#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "files/file_errors.h"
#include "files/line_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lofra {

bool refill(LineFile& file, const CallSite& at) {
  if (file.beforeWait != nullptr && *file.beforeWait) (*file.beforeWait)();
  Transfer got = posix::readSome(file.handle.fd(), file.block->bytes, kInputBlock);
  if (got.error != 0) raiseRunTimeError(errorNumberFor(got.error, FileStep::transfer), at);
  file.fill = got.bytes;
  file.position = 0;
  if (got.bytes == 0) file.dataMayFollow = false;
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

// The first 0, 10, 13 or 26 in [next, end), or end.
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

void appendChecked(std::string& line, const unsigned char* bytes, std::size_t count,
                   const CallSite& at) {
  if (line.size() + count > kLongestLine) raiseRunTimeError(kIllegalCall, at);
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

void readLineInto(LineFile& file, std::string& line, const CallSite& at, bool bucketEnds) {
  line.clear();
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

// The plain lines of a block: whole in it, free of 0, 10 and 26, and ended by a 13 whose line
// end is decided in the block too. The block is looked at 64 bytes at a time, one bit a byte for
// the 13s and one for the 0s, 10s and 26s, so that short lines cost a few bit operations each.
// A 10 right behind a 13 never lies inside a line: such a 10 belongs to the line end before. The
// bits of stale bytes behind the data do no harm: a line needs its 13 before the last byte.
class PlainLines {
 public:
  explicit PlainLines(const LineFile& file) : bytes_(file.block->bytes), fill_(file.fill) {
    load(file.position & ~std::size_t{63});
  }

  // The plain line at position: its length, and position moved behind its line end. False, and
  // nothing moved, when the line there is not plain.
  bool next(std::size_t& position, std::size_t& length) {
    if (position >= fill_) return false;
    if (position >= chunk_ + 64) load(position & ~std::size_t{63});
    std::uint64_t from = ~std::uint64_t{0} << (position - chunk_);
    for (;;) {
      if (std::uint64_t returns = returns_ & from) {
        int at = __builtin_ctzll(returns);
        std::size_t end = chunk_ + static_cast<std::size_t>(at);
        std::uint64_t before = (std::uint64_t{1} << at) - 1;
        if ((others_ & from & before) != 0 || end + 1 >= fill_) return false;
        length = end - position;
        if (length > kLongestLine) return false;
        position = end + (bytes_[end + 1] == kLineFeed ? 2 : 1);
        return true;
      }
      if ((others_ & from) != 0 || chunk_ + 64 >= fill_) return false;
      load(chunk_ + 64);
      from = ~std::uint64_t{0};
    }
  }

 private:
  void load(std::size_t chunk) {
    chunk_ = chunk;
    returns_ = others_ = 0;
    for (int part = 0; part < 4; ++part) {
      Stops stops = stopsIn16(bytes_ + chunk + 16 * part);
      returns_ |= stops.returns << (16 * part);
      others_ |= stops.others << (16 * part);
    }
  }

  const unsigned char* bytes_;
  std::size_t fill_;
  std::size_t chunk_ = 0;
  std::uint64_t returns_ = 0;
  std::uint64_t others_ = 0;
};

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

// line (as read) lowercased equals lowered, which has the same length.
bool equalsLowered(const unsigned char* line, std::string_view lowered) {
  std::size_t i = 0;
  for (; i + 8 <= lowered.size(); i += 8) {
    std::uint64_t mine, theirs;
    std::memcpy(&mine, line + i, 8);
    std::memcpy(&theirs, lowered.data() + i, 8);
    if (lowered8(mine) != theirs) return false;
  }
  for (; i < lowered.size(); ++i) {
    if (toLowerAscii(line[i]) != static_cast<unsigned char>(lowered[i])) return false;
  }
  return true;
}

}  // namespace

bool findLineIn(LineFile& file, std::string_view lowered, bool skipFirst, std::string& scratch,
                const CallSite& at) {
  bool skip = skipFirst;
  for (;;) {
    if (takeByte(file, at) < 0) return false;
    --file.position;
    // Plain lines are compared where they stand in the block, without a copy.
    PlainLines plain(file);
    const unsigned char* bytes = file.block->bytes;
    std::size_t start = file.position;
    std::size_t length = 0;
    bool tookAny = false;
    while (plain.next(file.position, length)) {
      if (!skip && length == lowered.size() && equalsLowered(bytes + start, lowered)) return true;
      skip = false;
      tookAny = true;
      start = file.position;
    }
    if (tookAny) continue;  // the end of the block, a 26 or a line for the general reader
    readLineInto(file, scratch, at, true);
    lowercaseInPlace(scratch);
    if (!skip && scratch == lowered) return true;
    skip = false;
  }
}

}  // namespace lofra
