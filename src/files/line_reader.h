// Inside the line files (the open-file table alone includes this): the record of an open file,
// and the reader that takes lines out of its input block by the line rules.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "platform/posix_files.h"

namespace lofra {

// Output keeps its blocks of 512 bytes: what reached the disk, and when, shows after a failure.
// Input reads ahead in larger blocks, which nothing can tell apart.
inline constexpr std::size_t kOutputBuffer = 512;
inline constexpr std::size_t kInputBlock = 64 * 1024;
inline constexpr std::size_t kLongestLine = 32766;

inline constexpr unsigned char kLineFeed = 10;
inline constexpr unsigned char kReturn = 13;
inline constexpr unsigned char kEndMark = 26;

// What a file number was opened for.
enum class LineFileMode { input, output, append };

// The block an input file reads ahead into.
struct alignas(64) InputBlock {
  unsigned char bytes[kInputBlock];
};

// One open file of the table.
struct LineFile {
  LineFileMode mode = LineFileMode::input;
  FileHandle handle;
  std::string fullName;
  // Who the file is, learned when a writing open must tell it apart from the file it opens.
  FileIdentity identity;
  bool identified = false;
  // Input: the block read ahead and how far it is used.
  std::unique_ptr<InputBlock> block;
  std::size_t fill = 0;
  std::size_t position = 0;
  bool dataMayFollow = true;
  // Input: the size the table's own writes left the file at (-1 when not known), the bytes read
  // so far, and whether a read has ended at that size, so that no read can bring more.
  off_t knownSize = -1;
  off_t bytesRead = 0;
  bool physicalEnd = false;
  // A pipe, FIFO or device, whose reads may wait: what the table runs before each of them.
  const std::function<void()>* beforeWait = nullptr;
  // Output and append: the bytes that wait for the disk.
  std::array<unsigned char, kOutputBuffer> waiting;
  std::size_t waitingCount = 0;
  bool emptyingPending = false;
  // Output and append to an ordinary file: where the next block goes; -1 for a pipe or a
  // device, whose blocks go where the handle stands.
  off_t writeAt = -1;
  // Where the table notes the size the writes leave the file at, after a successful close.
  off_t* writtenSize = nullptr;
};

// Reads the next block; false at the physical end. A refused read leaves the file in the table.
// A read that comes back short exactly at the known size is the end: no read of 0 bytes follows.
bool refill(LineFile& file, const CallSite& at);

// The byte reader: the next byte, or -1 at the end of the data. A 26 stays the next byte.
inline int takeByte(LineFile& file, const CallSite& at) {
  if (!file.dataMayFollow) return -1;
  if (file.position == file.fill && !refill(file, at)) return -1;
  unsigned char byte = file.block->bytes[file.position];
  if (byte == kEndMark) {
    file.dataMayFollow = false;
    return -1;
  }
  ++file.position;
  return byte;
}

// True when no further line can be read; the next byte, if any, stays where it is.
inline bool atDataEnd(LineFile& file, const CallSite& at) {
  if (takeByte(file, at) < 0) return true;
  --file.position;
  return false;
}

// The first 0, 10, 13 or 26 in [next, end), or end.
const unsigned char* findStop(const unsigned char* next, const unsigned char* end);

// The general line reader; the caller has made sure that a byte of data is there. bucketEnds:
// the bucket scan's reading of a 13 10 behind a 10 at the end of the data (FileTable::findLine).
void readLineInto(LineFile& file, std::string& line, const CallSite& at, bool bucketEnds = false);

// The same for a line whose first bytes are in line already.
void continueLineInto(LineFile& file, std::string& line, const CallSite& at, bool bucketEnds);

// The bucket scan of FileTable::findLine over an input file; scratch holds each line that the
// general reader has to take.
bool findLineIn(LineFile& file, std::string_view lowered, bool skipFirst, std::string& scratch,
                const CallSite& at);

}  // namespace lofra
