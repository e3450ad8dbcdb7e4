#include "files/line_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/ascii.h"
#include "files/file_errors.h"
#include "files/scan/search.h"
#include "platform/bus_guard.h"

namespace lofra {

void LineReader::start(FileIo& disk, const FileHandle& handle, off_t knownSize) {
  if (!block_) block_ = std::make_unique<InputBlock>();
  state_ = ReadState{.disk = &disk, .handle = &handle, .knownSize = knownSize};
}

bool LineReader::refill(const CallSite& at) {
  if (state_.physicalEnd) {
    state_.fill = state_.position = 0;
    state_.dataMayFollow = false;
    return false;
  }
  if (state_.beforeWait != nullptr && *state_.beforeWait) (*state_.beforeWait)();
  if (state_.readFrom >= 0) {
    const Seek moved = state_.disk->seek(state_.handle->fd(), state_.readFrom, SEEK_SET);
    if (moved.error != 0) {
      raiseStepFailure(errorNumberFor(moved.error, FailStep::read), FailStep::read, moved.error,
                       at);
    }
    state_.readFrom = -1;
  }
  Transfer got = state_.disk->readSome(state_.handle->fd(), block_->bytes, kInputBlock);
  if (got.error != 0) {
    raiseStepFailure(errorNumberFor(got.error, FailStep::read), FailStep::read, got.error, at);
  }
  state_.fill = got.bytes;
  state_.position = 0;
  if (got.bytes == 0) state_.dataMayFollow = false;
  state_.bytesRead += static_cast<off_t>(got.bytes);
  // A short read of an ordinary file stops at its end. Stopping where this program's writes
  // ended, it shows the file is as they left it: a file grown since reads on, one cut short
  // still ends at a read of 0 bytes.
  state_.physicalEnd = got.bytes < kInputBlock && state_.bytesRead == state_.knownSize;
  return got.bytes > 0;
}

namespace {

void appendChecked(std::string& line, const unsigned char* bytes, std::size_t count,
                   const CallSite& at) {
  if (line.size() + count > kLongestLine) raiseStepFailure(kIllegalCall, FailStep::read, 0, at);
  line.append(reinterpret_cast<const char*>(bytes), count);
}

}  // namespace

// A 10 and every 10 right behind it stay in the line, and so does a 13 right behind them.
// True when the data end inside the run, which completes the line. With bucketEnds, a 13 10
// behind the run that the data end right behind is the line end writeLine put there: only the
// last line of file #1 can end in 10, and it is the last line of its bucket file.
bool LineReader::takeLineFeedRun(std::string& line, bool bucketEnds, const CallSite& at) {
  static constexpr unsigned char kFeed = kLineFeed;
  static constexpr unsigned char kCarriage = kReturn;
  // A 13 before it would have ended the line and taken it along.
  state_.bareLineFeed = true;
  ++state_.position;
  for (;;) {
    int next;
    do {
      appendChecked(line, &kFeed, 1, at);
    } while ((next = takeByte(at)) == kLineFeed);
    if (next < 0) return true;
    if (next != kReturn) {
      --state_.position;  // it begins the rest of the line
      return false;
    }
    if (!bucketEnds) {
      appendChecked(line, &kCarriage, 1, at);
      return false;
    }
    const int after = takeByte(at);
    if (after == kLineFeed && atDataEnd(at)) return true;
    appendChecked(line, &kCarriage, 1, at);
    if (after < 0) return true;
    if (after != kLineFeed) {
      --state_.position;
      return false;
    }
    // The 10 behind the 13 begins a further run, as the general rule reads it.
  }
}

void LineReader::readLineInto(std::string& line, const CallSite& at, bool bucketEnds) {
  line.clear();
  state_.endedByReturn = false;
  continueLineInto(line, at, bucketEnds);
}

void LineReader::continueLineInto(std::string& line, const CallSite& at, bool bucketEnds) {
  for (;;) {
    if (state_.position == state_.fill && !refill(at)) return;
    const unsigned char* bytes = block_->bytes;
    const unsigned char* begin = bytes + state_.position;
    const unsigned char* stop = findStop(begin, bytes + state_.fill);
    appendChecked(line, begin, static_cast<std::size_t>(stop - begin), at);
    state_.position = static_cast<std::size_t>(stop - bytes);
    if (state_.position == state_.fill) continue;
    switch (*stop) {
      case kEndMark:
        stopAtMark();
        return;
      case 0:
        ++state_.position;  // a line never holds a 0
        break;
      case kReturn: {
        state_.endedByReturn = true;
        ++state_.position;
        int next = takeByte(at);
        if (next >= 0 && next != kLineFeed) --state_.position;
        return;
      }
      default:
        if (takeLineFeedRun(line, bucketEnds, at)) return;
        break;
    }
  }
}

// The 13 behind a line is its end, and so is a 10 right behind the 13.
void LineReader::passLineEnd(std::size_t returnAt, const CallSite& at) {
  state_.position = returnAt + 1;
  const int next = takeByte(at);
  if (next >= 0 && next != kLineFeed) --state_.position;
}

// The line from the position, which the end of the block cuts, has no byte the general reader
// stops at before that end. It is compared where it stands: the part in this block before the
// refill, the rest in the next block; a line the general reader has to take there is given the
// part taken so far (the key's bytes stand for it when they matched).
bool LineReader::findCrossingLine(std::string_view lowered, std::string& scratch,
                                  const CallSite& at) {
  const auto* key = reinterpret_cast<const unsigned char*>(lowered.data());
  const std::size_t head = state_.fill - state_.position;
  const bool headMatches =
      head <= lowered.size() && equalsLowered(block_->bytes + state_.position, key, head);
  state_.position = state_.fill;
  if (!refill(at)) return headMatches && head == lowered.size();
  const unsigned char* bytes = block_->bytes;
  const auto rest = static_cast<std::size_t>(findStop(bytes, bytes + state_.fill) - bytes);
  if (rest < state_.fill && bytes[rest] == kReturn && head + rest <= kLongestLine) {
    const bool found =
        headMatches && head + rest == lowered.size() && equalsLowered(bytes, key + head, rest);
    passLineEnd(rest, at);
    return found;
  }
  if (headMatches) {
    scratch.assign(lowered.substr(0, head));
  } else {
    scratch.assign(head, ' ');
  }
  continueLineInto(scratch, at, true);
  if (!headMatches || scratch.size() != lowered.size()) return false;
  lowercaseInPlace(scratch);
  return scratch == lowered;
}

namespace {

// The scan is handed the mapping a window at a time, so that where a cut stops it, the lines
// before its window are known to be taken. A window holds many of the longest lines.
constexpr std::size_t kMapWindow = 1024 * 1024;

// The plain lines of a mapping, searched a window at a time from next. Run under the guard: it
// allocates nothing and throws nothing.
struct MappedSearch {
  const unsigned char* bytes;
  std::size_t size;
  const ScanKey* key;
  std::size_t next = 0;  // the start of the first line not taken
  bool found = false;

  static void run(void* context) {
    MappedSearch& search = *static_cast<MappedSearch*>(context);
    while (search.next < search.size) {
      const std::size_t end = std::min(search.size, search.next + kMapWindow);
      const LineScan scan =
          findPlainLine(search.bytes, search.next, end, *search.key, kLongestLine);
      const bool tookAny = scan.next != search.next;
      search.next = scan.next;
      if (scan.found) {
        search.found = true;
        return;
      }
      if (!tookAny) return;  // a line the reads take, or the end
    }
  }
};

}  // namespace

// A mapping that cannot be made, or a cut that stops its search, leaves the rest to the reads
// from the last line the mapping's search took: what they find, the cut file's end or a refused
// read, is what reading the file would have met there.
bool LineReader::findInMapping(const ScanKey& key) {
  const auto size = static_cast<std::size_t>(state_.mapSize);
  const Mapping* mapping =
      state_.mappings->mappingOf(*state_.disk, state_.handle->fd(), state_.mapIdentity, size);
  if (mapping == nullptr) return false;
  MappedSearch search{.bytes = mapping->bytes(), .size = size, .key = &key};
  const Guarded outcome = runGuarded(&MappedSearch::run, &search);
  // A file cut under the mapping is mapped anew at its next lookup.
  if (outcome == Guarded::cut) state_.mappings->drop(state_.mapIdentity);
  const bool found = outcome == Guarded::ran && search.found;
  // The reads go on behind the lines taken, as after a search of the block.
  state_.fill = state_.position = 0;
  state_.bytesRead = static_cast<off_t>(search.next);
  // As a read that ends at the size this program's writes left shows: nothing more can come.
  if (outcome == Guarded::ran && search.next == size && state_.mapSize == state_.knownSize) {
    state_.physicalEnd = true;
    return found;
  }
  if (search.next != 0) state_.readFrom = static_cast<off_t>(search.next);
  return found;
}

bool LineReader::findLine(std::string_view lowered, bool skipFirst, std::string& scratch,
                          const CallSite& at) {
  bool skip = skipFirst;
  const ScanKey key(lowered);
  if (!skip && state_.mapSize > 0 &&
      static_cast<std::uintmax_t>(state_.mapSize) <= std::numeric_limits<std::size_t>::max() &&
      state_.bytesRead == 0 && state_.dataMayFollow && state_.beforeWait == nullptr &&
      findInMapping(key)) {
    return true;
  }
  for (;;) {
    if (takeByte(at) < 0) return false;
    --state_.position;
    if (!skip) {
      // Plain lines are compared where they stand in the block, without a copy.
      const LineScan scan =
          findPlainLine(block_->bytes, state_.position, state_.fill, key, kLongestLine);
      const bool tookAny = scan.next != state_.position;
      state_.position = scan.next;
      if (scan.found) return true;
      const unsigned char* bytes = block_->bytes;
      if (state_.position < state_.fill && state_.fill - state_.position <= kLongestLine &&
          findStop(bytes + state_.position, bytes + state_.fill) == bytes + state_.fill) {
        if (findCrossingLine(lowered, scratch, at)) return true;
        continue;
      }
      if (tookAny) continue;  // a 26 or a line for the general reader
    }
    readLineInto(scratch, at, true);
    // Only a line of the key's length is worth lowering.
    if (!skip && scratch.size() == lowered.size()) {
      lowercaseInPlace(scratch);
      if (scratch == lowered) return true;
    }
    skip = false;
  }
}

}  // namespace lofra
