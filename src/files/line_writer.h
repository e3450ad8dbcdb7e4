// The output half of an open file (only the open-file table includes this): the 512-byte block
// that waits for the disk, and where it goes.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/disk.h"

namespace lofra {

// Output keeps its blocks of 512 bytes: what reached the disk, and when, shows after a failure.
inline constexpr std::size_t kOutputBuffer = 512;

// What a flush did: whether a waiting byte failed to go out, and whether the write came out short
// (some bytes on the disk, or the disk full), which ends the file: the caller then takes it out
// of the table, and the disk is full for it.
struct Flushed {
  bool failed = false;
  bool fileSpent = false;
  int systemError = 0;  // the errno that stopped it; 0 for a write that came out short
};

// Where the writing of one opened file stands. A writer replaces it whole at every start, so
// nothing of a file written before carries over.
struct WriteState {
  FileIo* disk = nullptr;
  const FileHandle* handle = nullptr;
  bool append = false;
  // The bytes of the block that wait for the disk.
  std::size_t waitingCount = 0;
  // An ordinary file: where the next block goes; -1 for a pipe or a device, whose blocks go
  // where the handle stands.
  off_t writeAt = -1;
  // An append to an ordinary file: its size at the opening.
  off_t sizeBefore = 0;
  // Where the table notes the size the writes leave the file at, after a successful close.
  off_t* writtenSize = nullptr;
};

// The output half of an open file: gathers lines in the block and writes it out whole.
class LineWriter : private WriteState {
 public:
  // Starts on a file just opened on disk for output (a file the table has just made, so there
  // is nothing to cut) or for an append (handle: the table's, which stays where it is), with
  // nothing waiting; writtenSize as in WriteState.
  void start(FileIo& disk, const FileHandle& handle, bool append, off_t* writtenSize);
  // An ordinary file's blocks go from place on, each where the one before ended.
  void placeAt(off_t place) { writeAt = place; }
  // Places an append's writes on the first 26 among the last 128 bytes, else at the end; 0 or
  // errno. The end of an ordinary file is the size in identity; anything else is asked.
  int placeAppend(const FileIdentity& identity);

  // True when the block holds 512 bytes, which go out before a further byte is put.
  bool full() const { return waitingCount == kOutputBuffer; }
  // Puts the first bytes of bytes into the block, as many as it has room for; that number.
  std::size_t put(std::string_view bytes);
  // The waiting bytes go out, once; the cut that waits goes first.
  Flushed flush();
  // Notes the size an ordinary file's writes left it at, after a successful close.
  void noteWrittenSize() const;

 private:
  int findAppendPlace(off_t end, off_t& place);

  std::array<unsigned char, kOutputBuffer> block_;
};

}  // namespace lofra
