// The input half of an open file (only the open-file table includes this): the block read ahead
// and how far it is used, and the reader that takes lines out of it by the line rules.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "files/kept_mappings.h"
#include "files/line_bytes.h"
#include "platform/disk.h"

namespace lofra {

struct ScanKey;

// Input reads ahead in larger blocks than output writes, which nothing can tell apart.
inline constexpr std::size_t kInputBlock = 64 * 1024;
inline constexpr std::size_t kLongestLine = 32766;

// The block an input file reads ahead into.
struct alignas(64) InputBlock {
  unsigned char bytes[kInputBlock];
};

// Where the reading of one opened file stands. A reader replaces it whole at every start, so
// nothing of a file read before carries over.
struct ReadState {
  FileIo* disk = nullptr;
  const FileHandle* handle = nullptr;
  // The part of the block read ahead, how far it is used, and whether a byte may still come.
  std::size_t fill = 0;
  std::size_t position = 0;
  bool dataMayFollow = true;
  // The size the table's own writes left the file at (-1 when not known), the bytes read so
  // far, and whether a read has ended at that size, so that no read can bring more.
  off_t knownSize = -1;
  off_t bytesRead = 0;
  bool physicalEnd = false;
  // A 10 that no 13 came right before has been read (a file of Unix lines).
  bool bareLineFeed = false;
  // Where a 26 ended the data (-1: none did), and whether the line read last ended by a 13.
  off_t markAt = -1;
  bool endedByReturn = false;
  // A pipe, FIFO or device, whose reads may wait: what runs before each of them.
  const std::function<void()>* beforeWait = nullptr;
  // The size the open saw, where the file may be mapped for the bucket scan (-1: it is not),
  // the file the open checked, and the pass's mappings, where the scan takes its mapping.
  off_t mapSize = -1;
  FileIdentity mapIdentity{};
  KeptMappings* mappings = nullptr;
  // Where the next read starts, where a mapping's search took lines the descriptor's offset has
  // not passed (-1: at the offset). Moved to only when a read follows: a lookup that found its
  // line is closed without one.
  off_t readFrom = -1;
};

// The input half of an open file: reads the handle's bytes a block at a time and takes lines,
// bytes and the bucket scan's matches out of the block.
class LineReader {
 public:
  // Starts on a file just opened on disk (handle: the table's, which stays where it is), from
  // its first byte; knownSize as in ReadState. The block of a file read before is kept, its bytes
  // are not; bad_alloc when a first block cannot be had.
  void start(FileIo& disk, const FileHandle& handle, off_t knownSize);
  // The bucket scan may take the file's bytes from its mapping in mappings: the open has checked
  // that it is the file identity names, and found it size bytes long.
  void mayMap(off_t size, const FileIdentity& identity, KeptMappings& mappings) {
    state_.mapSize = size;
    state_.mapIdentity = identity;
    state_.mappings = &mappings;
  }
  // What runs before each read of a file whose reads may wait; nullptr for none.
  void waitWith(const std::function<void()>* hook) { state_.beforeWait = hook; }

  // The next byte, or -1 at the end of the data. A 26 stays the next byte.
  int takeByte(const CallSite& at) {
    if (!state_.dataMayFollow) return -1;
    if (state_.position == state_.fill && !refill(at)) return -1;
    unsigned char byte = block_->bytes[state_.position];
    if (byte == kEndMark) {
      stopAtMark();
      return -1;
    }
    ++state_.position;
    return byte;
  }
  // True when no further line can be read; the next byte, if any, stays where it is.
  bool atDataEnd(const CallSite& at) {
    if (takeByte(at) < 0) return true;
    --state_.position;
    return false;
  }
  // The general line reader; the caller has made sure that a byte of data is there. bucketEnds:
  // the bucket scan's reading of a 13 10 behind a 10 at the end of the data (findLine).
  void readLineInto(std::string& line, const CallSite& at, bool bucketEnds = false);
  // The bucket scan of FileTable::findLine; scratch holds each line that the general reader has
  // to take.
  bool findLine(std::string_view lowered, bool skipFirst, std::string& scratch, const CallSite& at);

  // The bytes taken so far: read, less what waits in the block.
  std::int64_t bytesTaken() const {
    return static_cast<std::int64_t>(state_.bytesRead) -
           static_cast<std::int64_t>(state_.fill - state_.position);
  }
  // Whether a 10 that no 13 came right before has been read (a file of Unix lines).
  bool sawBareLineFeed() const { return state_.bareLineFeed; }
  // Where a 26 ended the data, -1 when none did; and whether the line read last ended by a 13
  // (so that a 26 right behind it stands in the next line).
  off_t endMarkAt() const { return state_.markAt; }
  bool lastLineEndedByReturn() const { return state_.endedByReturn; }

 private:
  // Reads the next block; false at the physical end. A refused read raises its error number.
  // A read that comes back short exactly at the known size is the end: no read of 0 bytes
  // follows.
  bool refill(const CallSite& at);
  // readLineInto for a line whose first bytes are in line already.
  void continueLineInto(std::string& line, const CallSite& at, bool bucketEnds);
  bool takeLineFeedRun(std::string& line, bool bucketEnds, const CallSite& at);
  void passLineEnd(std::size_t returnAt, const CallSite& at);
  bool findCrossingLine(std::string_view lowered, std::string& scratch, const CallSite& at);
  // The 26 at the position ends the data.
  void stopAtMark() {
    state_.dataMayFollow = false;
    state_.markAt = static_cast<off_t>(bytesTaken());
  }
  // The bucket scan's plain lines from the file's kept mapping, from its first byte: true when
  // the key is found there; else the reads go on where the mapping's lines stopped.
  bool findInMapping(const ScanKey& key);

  ReadState state_;  // replaced whole at every start
  std::unique_ptr<InputBlock> block_;
};

}  // namespace lofra
