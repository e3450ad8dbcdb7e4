#include "files/line_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "files/line_bytes.h"
#include "platform/error_numbers.h"

namespace lofra {
namespace {

constexpr off_t kEndScan = 128;  // how far before its end an append looks for a 26

}  // namespace

void LineWriter::start(FileIo& disk, const FileHandle& handle, bool append, off_t* writtenSize) {
  static_cast<WriteState&>(*this) =
      WriteState{.disk = &disk, .handle = &handle, .append = append, .writtenSize = writtenSize};
}

std::size_t LineWriter::put(std::string_view bytes) {
  const std::size_t count = std::min(kOutputBuffer - waitingCount, bytes.size());
  std::memcpy(block_.data() + waitingCount, bytes.data(), count);
  waitingCount += count;
  return count;
}

// A write refused whole leaves the file as it is; one that came out short (some bytes on the
// disk, or the disk full) ends the file.
Flushed LineWriter::flush() {
  const int fd = handle->fd();
  if (waitingCount == 0) return {};
  std::size_t asked = waitingCount;
  waitingCount = 0;
  // An ordinary file's blocks go where its opening placed them, with no seek before.
  Transfer put = writeAt < 0 ? disk->writeAll(fd, block_.data(), asked)
                             : disk->writeAllAt(fd, block_.data(), asked, writeAt);
  if (writeAt >= 0) writeAt += static_cast<off_t>(put.bytes);
  if (put.bytes == asked) return {};
  bool full = put.error == 0 || put.error == ENOSPC || put.error == EDQUOT || put.error == EFBIG;
  return {.failed = true, .fileSpent = put.bytes > 0 || full, .systemError = put.error};
}

// An output file was cut at its first flush; an append may have written less than what stood
// behind its place.
void LineWriter::noteWrittenSize() const {
  if (writtenSize == nullptr || writeAt < 0) return;
  *writtenSize = append ? std::max(writeAt, sizeBefore) : writeAt;
}

// The first 26 among the last 128 bytes of [0, end), else end. The bytes are read into the
// block, which is empty at an opening.
int LineWriter::findAppendPlace(off_t end, off_t& place) {
  place = end;
  if (end == 0) return 0;
  const off_t start = std::max<off_t>(0, end - kEndScan);
  const auto wanted = static_cast<std::size_t>(end - start);
  std::size_t got = 0;
  while (got < wanted) {
    Transfer read = disk->readAt(handle->fd(), block_.data() + got, wanted - got, start + got);
    if (read.error != 0) return read.error;
    if (read.bytes == 0) break;
    got += read.bytes;
  }
  const void* mark = std::memchr(block_.data(), kEndMark, got);
  if (mark != nullptr) place = start + (static_cast<const unsigned char*>(mark) - block_.data());
  return 0;
}

// An ordinary file's blocks go to the place by pwrite; anything else has the handle's offset
// moved there.
int LineWriter::placeAppend(const FileIdentity& identity) {
  off_t place = 0;
  if (identity.regular) {
    sizeBefore = identity.size;
    const int error = findAppendPlace(identity.size, place);
    if (error == 0) writeAt = place;
    return error;
  }
  const int fd = handle->fd();
  Seek end = disk->seek(fd, 0, SEEK_END);
  if (end.error == ESPIPE) return 0;  // a pipe or terminal has no end to find: write where it is
  if (end.error != 0) return end.error;
  if (int error = findAppendPlace(end.offset, place)) return error;
  return place == end.offset ? 0 : disk->seek(fd, place, SEEK_SET).error;
}

}  // namespace lofra
