#include "files/line_file.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "files/file_name.h"
#include "platform/posix_files.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lofra {
namespace {

constexpr int kLastNumber = 255;
// Output keeps its blocks of 512 bytes: what reached the disk, and when, shows after a failure.
// Input reads ahead in larger blocks, which nothing can tell apart.
constexpr std::size_t kOutputBuffer = 512;
constexpr std::size_t kInputBlock = 64 * 1024;
constexpr std::size_t kLongestLine = 32766;
constexpr off_t kEndScan = 128;  // how far before its end an append looks for a 26
constexpr std::size_t kSpareFiles = 3;

constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kReturn = 13;
constexpr unsigned char kEndMark = 26;

enum ErrorNumber : int {
  kIllegalCall = 5,
  kOutOfMemory = 7,
  kBadNumber = 52,
  kNotFound = 53,
  kBadMode = 54,
  kAlreadyOpen = 55,
  kDeviceIo = 57,
  kDiskFull = 61,
  kPastEnd = 62,
  kBadName = 64,
  kTooManyFiles = 67,
  kUnavailable = 68,
  kDenied = 70,
  kAccessError = 75,
  kNoPath = 76,
};

// What was under way when the platform refused; it decides an errno the table does not name.
enum class Step { openInput, openOutput, openAppend, transfer };

int errorNumberFor(int error, Step step, bool directoryMissing = false) {
  switch (error) {
    case ENOENT:
      if (step != Step::transfer) return directoryMissing ? kNoPath : kNotFound;
      break;
    case ENOTDIR:
      return kNoPath;
    case EACCES:
    case EISDIR:
    case EPERM:
      return kAccessError;
    case EROFS:
      return kDenied;
    case ENOSPC:
    case EDQUOT:
      // An open that runs out of room could not make the new directory entry.
      return step == Step::transfer ? kDiskFull : kTooManyFiles;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENAMETOOLONG:
      return kBadName;
    case EIO:
      return kDeviceIo;
    case ENXIO:
    case ENODEV:
      return kUnavailable;
    default:
      break;
  }
  switch (step) {
    case Step::openInput:
      return kNotFound;
    case Step::openOutput:
      return kTooManyFiles;
    case Step::openAppend:
    case Step::transfer:
      break;
  }
  return kAccessError;
}

enum class Mode { input, output, append };

struct alignas(64) InputBlock {
  unsigned char bytes[kInputBlock];
};

}  // namespace

struct LineFile {
  Mode mode = Mode::input;
  FileHandle handle;
  std::string fullName;
  // Input: the block read ahead and how far it is used.
  std::unique_ptr<InputBlock> block;
  std::size_t fill = 0;
  std::size_t position = 0;
  bool dataMayFollow = true;
  // Output and append: the bytes that wait for the disk.
  std::array<unsigned char, kOutputBuffer> waiting;
  std::size_t waitingCount = 0;
  bool emptyingPending = false;
};

namespace {

// Reads the next block; false at the physical end. A refused read leaves the file in the table.
bool refill(LineFile& file, const CallSite& at) {
  Transfer got = posix::readSome(file.handle.fd(), file.block->bytes, kInputBlock);
  if (got.error != 0) raiseRunTimeError(errorNumberFor(got.error, Step::transfer), at);
  file.fill = got.bytes;
  file.position = 0;
  if (got.bytes == 0) file.dataMayFollow = false;
  return got.bytes > 0;
}

// The byte reader: the next byte, or -1 at the end of the data. A 26 stays the next byte.
int takeByte(LineFile& file, const CallSite& at) {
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
// True when the data end inside the run, which completes the line.
bool takeLineFeedRun(LineFile& file, std::string& line, const CallSite& at) {
  unsigned char byte = kLineFeed;
  ++file.position;
  int next;
  do {
    appendChecked(line, &byte, 1, at);
  } while ((next = takeByte(file, at)) == kLineFeed);
  if (next < 0) return true;
  if (next == kReturn) {
    byte = kReturn;
    appendChecked(line, &byte, 1, at);
  } else {
    --file.position;  // it begins the rest of the line
  }
  return false;
}

// The general line reader; the caller has made sure that a byte of data is there.
void readLineInto(LineFile& file, std::string& line, const CallSite& at) {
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
        if (takeLineFeedRun(file, line, at)) return;
        break;
    }
  }
}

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

unsigned char lowered1(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32) : byte;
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
    if (lowered1(line[i]) != static_cast<unsigned char>(lowered[i])) return false;
  }
  return true;
}

}  // namespace

struct FileTable::Impl {
  std::optional<std::string> cwd;
  std::array<std::unique_ptr<LineFile>, kLastNumber + 1> slots;
  std::vector<int> openNumbers;
  std::vector<std::unique_ptr<LineFile>> spare;  // closed files, kept with their buffers
  PreparedName name;
  FoundPath found;
  std::string scratch;

  LineFile* find(int number) const {
    return number >= 1 && number <= kLastNumber ? slots[number].get() : nullptr;
  }
  LineFile& inputFile(int number, const CallSite& at) const;
  void checkOpen(std::string_view fileName, int number, bool writing, const CallSite& at);
  std::unique_ptr<LineFile> newFile(Mode mode, const CallSite& at);
  void admit(int number, std::unique_ptr<LineFile> file);
  void release(int number);
  int flush(int number, LineFile& file);
};

LineFile& FileTable::Impl::inputFile(int number, const CallSite& at) const {
  LineFile* file = find(number);
  if (file == nullptr) raiseRunTimeError(kBadNumber, at);
  if (file->mode != Mode::input) raiseRunTimeError(kBadMode, at);
  return *file;
}

void FileTable::Impl::checkOpen(std::string_view fileName, int number, bool writing,
                                const CallSite& at) {
  if (int refused = prepareName(fileName, cwd, name)) raiseRunTimeError(refused, at);
  if (number < 1 || number > kLastNumber) raiseRunTimeError(kBadNumber, at);
  if (slots[number]) raiseRunTimeError(kAlreadyOpen, at);
  if (!writing) return;
  for (int open : openNumbers) {
    if (slots[open]->fullName == name.fullName) raiseRunTimeError(kAlreadyOpen, at);
  }
}

std::unique_ptr<LineFile> FileTable::Impl::newFile(Mode mode, const CallSite& at) {
  std::unique_ptr<LineFile> file;
  try {
    if (spare.empty()) {
      file = std::make_unique<LineFile>();
    } else {
      file = std::move(spare.back());
      spare.pop_back();
    }
    if (mode == Mode::input && !file->block) file->block.reset(new InputBlock());
    file->fullName.assign(name.fullName);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfMemory, at);
  }
  file->mode = mode;
  file->fill = file->position = 0;
  file->dataMayFollow = true;
  file->waitingCount = 0;
  file->emptyingPending = mode == Mode::output;
  return file;
}

void FileTable::Impl::admit(int number, std::unique_ptr<LineFile> file) {
  slots[number] = std::move(file);
  openNumbers.push_back(number);
}

void FileTable::Impl::release(int number) {
  std::unique_ptr<LineFile> file = std::move(slots[number]);
  std::erase(openNumbers, number);
  file->handle.close();
  if (spare.size() < kSpareFiles) spare.push_back(std::move(file));
}

// The waiting bytes go out, once. 0, or the error number; a short write has already closed the
// file and taken it out of the table.
int FileTable::Impl::flush(int number, LineFile& file) {
  if (file.emptyingPending) {
    file.emptyingPending = false;
    int error = posix::truncateToZero(file.handle.fd());
    // A pipe or a device cannot be cut, and has no former contents to cut away.
    if (error != 0 && error != EINVAL) return errorNumberFor(error, Step::transfer);
  }
  if (file.waitingCount == 0) return 0;
  std::size_t asked = file.waitingCount;
  file.waitingCount = 0;
  Transfer put = posix::writeAll(file.handle.fd(), file.waiting.data(), asked);
  if (put.bytes == asked) return 0;
  bool full = put.error == 0 || put.error == ENOSPC || put.error == EDQUOT;
  if (put.bytes == 0 && !full) return errorNumberFor(put.error, Step::transfer);
  release(number);
  return kDiskFull;
}

namespace {

// Sets the write offset of an append: on the first 26 among the last 128 bytes, else at the end.
int positionForAppend(LineFile& file) {
  int fd = file.handle.fd();
  Seek end = posix::seek(fd, 0, SEEK_END);
  if (end.error == ESPIPE) return 0;  // a pipe or terminal has no end to find: write where it is
  if (end.error != 0) return end.error;
  if (end.offset == 0) return 0;
  off_t start = std::max<off_t>(0, end.offset - kEndScan);
  auto wanted = static_cast<std::size_t>(end.offset - start);
  std::size_t got = 0;
  while (got < wanted) {
    Transfer read = posix::readAt(fd, file.waiting.data() + got, wanted - got, start + got);
    if (read.error != 0) return read.error;
    if (read.bytes == 0) break;
    got += read.bytes;
  }
  const void* mark = std::memchr(file.waiting.data(), kEndMark, got);
  if (mark == nullptr) return 0;  // the offset stands at the end already
  off_t at = start + (static_cast<const unsigned char*>(mark) - file.waiting.data());
  return posix::seek(fd, at, SEEK_SET).error;
}

}  // namespace

FileTable::FileTable(std::optional<std::string> cwd) : impl_(std::make_unique<Impl>()) {
  impl_->cwd = std::move(cwd);
  impl_->openNumbers.reserve(kLastNumber);  // admitting a file then never needs memory
}

// Files still open here did not go through closeAll: their handles go back, nothing is written.
FileTable::~FileTable() = default;

void FileTable::openForInput(std::string_view name, int number, const CallSite& at) {
  Impl& table = *impl_;
  table.checkOpen(name, number, false, at);
  std::unique_ptr<LineFile> file = table.newFile(Mode::input, at);
  int error = openExisting(table.name.path, OpenMode::readOnly, file->handle, table.found);
  if (error != 0) {
    raiseRunTimeError(errorNumberFor(error, Step::openInput, table.found.directoryMissing), at);
  }
  table.admit(number, std::move(file));
}

void FileTable::openForOutput(std::string_view name, int number, const CallSite& at) {
  Impl& table = *impl_;
  table.checkOpen(name, number, true, at);
  std::unique_ptr<LineFile> file = table.newFile(Mode::output, at);
  FoundPath& found = table.found;
  int error = openExisting(table.name.path, OpenMode::writeOnly, file->handle, found);
  if (error == ENOENT && !found.directoryMissing) {
    error = posix::openCreating(found.path, OpenMode::writeOnly, file->handle);
  }
  if (error != 0) {
    raiseRunTimeError(errorNumberFor(error, Step::openOutput, found.directoryMissing), at);
  }
  table.admit(number, std::move(file));
}

void FileTable::openForAppend(std::string_view name, int number, const CallSite& at) {
  Impl& table = *impl_;
  table.checkOpen(name, number, true, at);
  std::unique_ptr<LineFile> file = table.newFile(Mode::append, at);
  FoundPath& found = table.found;
  int error = openExisting(table.name.path, OpenMode::readWrite, file->handle, found);
  if (error == ENOENT && !found.directoryMissing) {
    error = posix::openCreating(found.path, OpenMode::readWrite, file->handle);
  } else if (error == EACCES || error == EPERM) {
    // A file that can be written but not read cannot be scanned for its end.
    FileHandle probe;
    error = posix::openFile(found.path, OpenMode::writeOnly, probe);
    if (error == 0) raiseRunTimeError(kAccessError, at);
  }
  if (error != 0) {
    raiseRunTimeError(errorNumberFor(error, Step::openAppend, found.directoryMissing), at);
  }
  // A failing scan closes the file (it goes with `file`), and it never enters the table.
  if (int scanError = positionForAppend(*file)) {
    raiseRunTimeError(errorNumberFor(scanError, Step::transfer), at);
  }
  table.admit(number, std::move(file));
}

bool FileTable::atEnd(int number, const CallSite& at) {
  LineFile& file = impl_->inputFile(number, at);
  if (takeByte(file, at) < 0) return true;
  --file.position;
  return false;
}

void FileTable::readLine(int number, std::string& line, const CallSite& at) {
  LineFile* file = impl_->find(number);
  if (file == nullptr) raiseRunTimeError(kBadNumber, at);
  if (file->mode != Mode::input || takeByte(*file, at) < 0) raiseRunTimeError(kPastEnd, at);
  --file->position;
  readLineInto(*file, line, at);
}

std::string FileTable::readLine(int number, const CallSite& at) {
  std::string line;
  readLine(number, line, at);
  return line;
}

void FileTable::writeLine(int number, std::string_view line, const CallSite& at) {
  LineFile* file = impl_->find(number);
  if (file == nullptr) raiseRunTimeError(kBadNumber, at);
  if (file->mode == Mode::input) raiseRunTimeError(kBadMode, at);
  static constexpr unsigned char kLineEnd[] = {kReturn, kLineFeed};
  for (std::string_view part :
       {line, std::string_view(reinterpret_cast<const char*>(kLineEnd), 2)}) {
    while (!part.empty()) {
      // A full buffer goes out only when a further byte is to be put.
      if (file->waitingCount == kOutputBuffer) {
        if (int error = impl_->flush(number, *file)) raiseRunTimeError(error, at);
      }
      std::size_t count = std::min(kOutputBuffer - file->waitingCount, part.size());
      std::memcpy(file->waiting.data() + file->waitingCount, part.data(), count);
      file->waitingCount += count;
      part.remove_prefix(count);
    }
  }
}

void FileTable::close(int number, const CallSite& at) {
  Impl& table = *impl_;
  LineFile* file = table.find(number);
  if (file == nullptr) return;
  int error = file->mode == Mode::input ? 0 : table.flush(number, *file);
  // Whatever failed, a file being closed leaves the table before the failure is raised.
  if (table.find(number) != nullptr) {
    int closeError = file->handle.close();
    table.release(number);
    if (error == 0 && closeError != 0) error = errorNumberFor(closeError, Step::transfer);
  }
  if (error != 0) raiseRunTimeError(error, at);
}

void FileTable::closeAll(const CallSite& at) {
  for (int number = 1; number <= kLastNumber; ++number) close(number, at);
}

bool FileTable::findLine(int number, std::string_view lowered, bool skipFirst, const CallSite& at) {
  LineFile& file = impl_->inputFile(number, at);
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
    std::string& scratch = impl_->scratch;
    readLineInto(file, scratch, at);
    lowercaseInPlace(scratch);
    if (!skip && scratch == lowered) return true;
    skip = false;
  }
}

bool FileTable::isOpen(int number) const {
  return impl_->find(number) != nullptr;
}

void FileTable::remove(std::string_view name) {
  Impl& table = *impl_;
  if (prepareName(name, table.cwd, table.name) != 0) return;
  if (posix::removeFile(table.name.path) != ENOENT) return;
  findByCase(table.name.path, table.found);
  if (table.found.path != table.name.path) posix::removeFile(table.found.path);
}

void lowercaseInPlace(std::string& line) {
  for (char& c : line) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

}  // namespace lofra
