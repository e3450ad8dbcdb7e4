#include "files/line_file.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "files/file_errors.h"
#include "files/file_name.h"
#include "files/line_reader.h"
#include "platform/posix_files.h"

namespace lofra {
namespace {

constexpr int kLastNumber = 255;
constexpr off_t kEndScan = 128;  // how far before its end an append looks for a 26
constexpr std::size_t kSpareFiles = 3;
constexpr std::size_t kNameSlots = 64;

// A name given before, prepared once (the current directory is the table's for good), and the
// size its file was left at when the table wrote it.
struct NameEntry {
  std::string given;  // empty: a free slot (an empty name is refused, never noted)
  PreparedName prepared;
  off_t writtenSize = -1;
};

// What a flush did: the error number (0 when every waiting byte went out), and whether the write
// came out short, which ends the file: the caller then takes it out of the table.
struct Flushed {
  int error = 0;
  bool fileSpent = false;
};

}  // namespace

struct FileTable::Impl {
  std::optional<std::string> cwd;
  std::array<std::unique_ptr<LineFile>, kLastNumber + 1> slots;
  std::vector<int> openNumbers;
  std::vector<std::unique_ptr<LineFile>> spare;  // closed files, kept with their buffers
  PreparedName name;
  NameEntry* nameEntry = nullptr;  // where the name prepared last is noted, if anywhere
  std::array<NameEntry, kNameSlots> names;
  FoundPath found;
  std::string scratch;
  std::function<void()> beforeWait;
  FileHandle directoryLock;

  LineFile* find(int number) const {
    return number >= 1 && number <= kLastNumber ? slots[number].get() : nullptr;
  }
  LineFile& inputFile(int number, const CallSite& at) const;
  NameEntry* entryFor(std::string_view given);
  int prepare(std::string_view given);
  void checkOpen(std::string_view fileName, int number, bool writing, const CallSite& at);
  std::unique_ptr<LineFile> newFile(LineFileMode mode, const CallSite& at);
  std::unique_ptr<LineFile> openForWriting(std::string_view fileName, int number, LineFileMode mode,
                                           OwnFile kind, const CallSite& at);
  int openOwn(OpenMode access, FileHandle& handle, OwnFile kind, OpenReach reach);
  void replaceSharedFile(LineFile& file, OpenMode access, OpenReach reach, const CallSite& at);
  void checkIdentity(LineFile& file, OwnFile kind, FileStep step, const CallSite& at);
  void admit(int number, std::unique_ptr<LineFile> file);
  void release(int number);
  Flushed flush(LineFile& file);
};

LineFile& FileTable::Impl::inputFile(int number, const CallSite& at) const {
  LineFile* file = find(number);
  if (file == nullptr) raiseRunTimeError(kBadNumber, at);
  if (file->mode != LineFileMode::input) raiseRunTimeError(kBadMode, at);
  return *file;
}

// Open addressing over a fixed number of slots: a run names few files, and once every slot is
// taken a further name is prepared at each opening.
NameEntry* FileTable::Impl::entryFor(std::string_view given) {
  std::size_t hash = 14695981039346656037ull;
  for (unsigned char c : given) hash = (hash ^ c) * 1099511628211ull;
  for (std::size_t probe = 0; probe < kNameSlots; ++probe) {
    NameEntry& entry = names[(hash + probe) % kNameSlots];
    if (entry.given.empty() || entry.given == given) return &entry;
  }
  return nullptr;
}

// Prepares given into name; the checks of a name are made once, when it is first given.
int FileTable::Impl::prepare(std::string_view given) {
  nameEntry = given.empty() ? nullptr : entryFor(given);
  if (nameEntry != nullptr && !nameEntry->given.empty()) {
    name.fullName.assign(nameEntry->prepared.fullName);
    name.path.assign(nameEntry->prepared.path);
    return 0;
  }
  const int refused = prepareName(given, cwd, name);
  if (refused != 0 || nameEntry == nullptr) {
    nameEntry = nullptr;
    return refused;
  }
  try {
    nameEntry->prepared = name;
    nameEntry->given.assign(given);
  } catch (const std::bad_alloc&) {
    nameEntry = nullptr;  // not noted, the name is prepared again next time
  }
  return 0;
}

void FileTable::Impl::checkOpen(std::string_view fileName, int number, bool writing,
                                const CallSite& at) {
  int refused = 0;
  try {
    refused = prepare(fileName);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfStringSpace, at);
  }
  if (refused != 0) raiseRunTimeError(refused, at);
  if (number < 1 || number > kLastNumber) raiseRunTimeError(kBadNumber, at);
  if (slots[number]) raiseRunTimeError(kAlreadyOpen, at);
  if (!writing) return;
  for (int open : openNumbers) {
    if (slots[open]->fullName == name.fullName) raiseRunTimeError(kAlreadyOpen, at);
  }
}

std::unique_ptr<LineFile> FileTable::Impl::newFile(LineFileMode mode, const CallSite& at) {
  std::unique_ptr<LineFile> file;
  try {
    if (spare.empty()) {
      file = std::make_unique<LineFile>();
    } else {
      file = std::move(spare.back());
      spare.pop_back();
    }
    if (mode == LineFileMode::input && !file->block) file->block.reset(new InputBlock());
    file->fullName.assign(name.fullName);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfMemory, at);
  }
  file->mode = mode;
  file->identified = false;
  file->fill = file->position = 0;
  file->dataMayFollow = true;
  file->beforeWait = nullptr;
  file->waitingCount = 0;
  file->emptyingPending = mode == LineFileMode::output;
  file->writeAt = -1;
  file->writtenSize = nullptr;
  file->knownSize = -1;
  file->bytesRead = 0;
  file->physicalEnd = false;
  return file;
}

// Opens a file for output or for an append alike, making it when it is not there; the caller
// admits it to the table. Nothing has been written or cut when a check refuses the file.
std::unique_ptr<LineFile> FileTable::Impl::openForWriting(std::string_view fileName, int number,
                                                          LineFileMode mode, OwnFile kind,
                                                          const CallSite& at) {
  const bool append = mode == LineFileMode::append;
  const FileStep step = append ? FileStep::openAppend : FileStep::openOutput;
  checkOpen(fileName, number, true, at);
  // Whatever this opening writes, the size noted before no longer holds.
  if (nameEntry != nullptr) nameEntry->writtenSize = -1;
  std::unique_ptr<LineFile> file = newFile(mode, at);
  if (nameEntry != nullptr) file->writtenSize = &nameEntry->writtenSize;
  // An append reads the end of the file before it writes.
  const OpenMode access = append ? OpenMode::readWrite : OpenMode::writeOnly;
  // A work file that is a FIFO must be refused, not waited on until a reader comes.
  // A work file's reads (its end before an append) need not touch its inode: it is the run's own.
  const OpenReach reach{.followLastLink = false,
                        .mayWait = kind == OwnFile::result,
                        .keepAccessTime = kind == OwnFile::work};
  int error = openOwn(access, file->handle, kind, reach);
  const bool creating = error == ENOENT && !found.directoryMissing;
  if (creating) {
    error = posix::openCreating(found.path, access, file->handle, reach);
    // The name's directory is there when looked up but takes no new file: it has gone since
    // (the current directory removed under the run).
    if (error == ENOENT) found.directoryMissing = true;
  } else if (append && (error == EACCES || error == EPERM)) {
    // A file that can be written but not read cannot be scanned for its end.
    FileHandle probe;
    error = posix::openFile(found.path, OpenMode::writeOnly, probe, reach);
    if (error == 0) raiseRunTimeError(kAccessError, at);
  }
  // A FIFO without a reader, opened without waiting.
  if (error == ENXIO && kind == OwnFile::work) error = EACCES;
  if (error != 0) raiseRunTimeError(errorNumberFor(error, step, found.directoryMissing), at);
  checkIdentity(*file, kind, step, at);
  if (kind == OwnFile::result && !append && file->identity.regular && file->identity.links > 1) {
    replaceSharedFile(*file, access, reach, at);
  }
  // Output writes an ordinary file from its first byte; an append's place is found next.
  if (!append && file->identity.regular) file->writeAt = 0;
  // A work file this open made has nothing to cut: cutting it anyway costs a block allocated at
  // its close and a slower removal.
  if (creating && kind == OwnFile::work && file->identity.regular && file->identity.size == 0) {
    file->emptyingPending = false;
  }
  return file;
}

// A work file goes by its exact name: a file whose name differs in case is the user's. Any other
// file of the program's own is found as a typed name is.
int FileTable::Impl::openOwn(OpenMode access, FileHandle& handle, OwnFile kind, OpenReach reach) {
  if (kind != OwnFile::work) return openExisting(name.path, access, handle, found, reach);
  found.path.assign(name.path);
  found.directoryMissing = false;
  found.listError = 0;
  return posix::openFile(name.path, access, handle, reach);
}

// An output file that has another name too (a hard link, a copy made with links) is not written
// through it: the name is given a new file, and the other names keep what they hold. A file
// that appears under the name in between is refused, not written.
void FileTable::Impl::replaceSharedFile(LineFile& file, OpenMode access, OpenReach reach,
                                        const CallSite& at) {
  file.handle.close();
  file.identified = false;
  int error = posix::removeFile(found.path);
  if (error == 0 || error == ENOENT) {
    error = posix::openCreating(found.path, access, file.handle, reach, /*exclusive=*/true);
  }
  if (error == EEXIST) error = EACCES;
  if (error != 0) raiseRunTimeError(errorNumberFor(error, FileStep::openOutput), at);
  checkIdentity(file, OwnFile::work, FileStep::openOutput, at);
}

// The test for a second opening by the file itself, not only its name: a hard link, a linked
// directory or another spelling reach the same device and inode. A work file must be a regular
// file with one name, so that no write lands in a file that has another life elsewhere.
void FileTable::Impl::checkIdentity(LineFile& file, OwnFile kind, FileStep step,
                                    const CallSite& at) {
  if (int error = posix::identify(file.handle.fd(), file.identity)) {
    raiseRunTimeError(errorNumberFor(error, step), at);
  }
  file.identified = true;
  for (int open : openNumbers) {
    LineFile& other = *slots[open];
    if (!other.identified) {
      other.identified = posix::identify(other.handle.fd(), other.identity) == 0;
    }
    if (other.identified && other.identity.sameFile(file.identity)) {
      raiseRunTimeError(kAlreadyOpen, at);
    }
  }
  if (kind == OwnFile::work && (!file.identity.regular || file.identity.links != 1)) {
    raiseRunTimeError(kAccessError, at);
  }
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

// The waiting bytes go out, once. A write refused whole leaves the file as it is; one that came
// out short (some bytes on the disk, or the disk full) ends the file.
Flushed FileTable::Impl::flush(LineFile& file) {
  if (file.emptyingPending) {
    file.emptyingPending = false;
    int error = posix::truncateToZero(file.handle.fd());
    // A pipe or a device cannot be cut, and has no former contents to cut away; a regular file
    // that cannot be cut would keep its old tail behind the new lines.
    if (error == EINVAL && posix::kindOf(file.handle.fd()) != posix::FileKind::regular) error = 0;
    if (error != 0) return {errorNumberFor(error, FileStep::transfer)};
  }
  if (file.waitingCount == 0) return {};
  std::size_t asked = file.waitingCount;
  file.waitingCount = 0;
  // An ordinary file's blocks go where its opening placed them, with no seek before.
  const int fd = file.handle.fd();
  Transfer put = file.writeAt < 0 ? posix::writeAll(fd, file.waiting.data(), asked)
                                  : posix::writeAllAt(fd, file.waiting.data(), asked, file.writeAt);
  if (file.writeAt >= 0) file.writeAt += static_cast<off_t>(put.bytes);
  if (put.bytes == asked) return {};
  bool full = put.error == 0 || put.error == ENOSPC || put.error == EDQUOT || put.error == EFBIG;
  if (put.bytes == 0 && !full) return {errorNumberFor(put.error, FileStep::transfer)};
  return {kDiskFull, true};
}

namespace {

// Notes the size an ordinary file's writes left it at. An output file was cut at its first
// flush; an append may have written less than what stood behind its place.
void noteWrittenSize(const LineFile& file) {
  if (file.writtenSize == nullptr || file.writeAt < 0) return;
  *file.writtenSize =
      file.mode == LineFileMode::output ? file.writeAt : std::max(file.writeAt, file.identity.size);
}

// The first 26 among the last 128 bytes of [0, end), else end. The block is read into the file's
// output buffer, which is empty at an opening.
int appendPlace(LineFile& file, off_t end, off_t& place) {
  place = end;
  if (end == 0) return 0;
  const off_t start = std::max<off_t>(0, end - kEndScan);
  const auto wanted = static_cast<std::size_t>(end - start);
  std::size_t got = 0;
  while (got < wanted) {
    Transfer read =
        posix::readAt(file.handle.fd(), file.waiting.data() + got, wanted - got, start + got);
    if (read.error != 0) return read.error;
    if (read.bytes == 0) break;
    got += read.bytes;
  }
  const void* mark = std::memchr(file.waiting.data(), kEndMark, got);
  if (mark != nullptr)
    place = start + (static_cast<const unsigned char*>(mark) - file.waiting.data());
  return 0;
}

// Places an append's writes on the first 26 among the last 128 bytes, else at the end. An
// ordinary file's size came with its identity and its blocks go there by pwrite; anything else
// has the handle's offset moved there.
int positionForAppend(LineFile& file) {
  off_t place = 0;
  if (file.identity.regular) {
    const int error = appendPlace(file, file.identity.size, place);
    if (error == 0) file.writeAt = place;
    return error;
  }
  const int fd = file.handle.fd();
  Seek end = posix::seek(fd, 0, SEEK_END);
  if (end.error == ESPIPE) return 0;  // a pipe or terminal has no end to find: write where it is
  if (end.error != 0) return end.error;
  if (int error = appendPlace(file, end.offset, place)) return error;
  return place == end.offset ? 0 : posix::seek(fd, place, SEEK_SET).error;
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
  std::unique_ptr<LineFile> file = table.newFile(LineFileMode::input, at);
  if (table.nameEntry != nullptr) file->knownSize = table.nameEntry->writtenSize;
  int error = openExisting(table.name.path, OpenMode::readOnly, file->handle, table.found);
  if (error != 0) {
    raiseRunTimeError(errorNumberFor(error, FileStep::openInput, table.found.directoryMissing), at);
  }
  table.admit(number, std::move(file));
}

// A bucket file is read under the rule it was written by: a link or a special file planted in
// its place between two lines is refused, never read.
void FileTable::openForInput(std::string_view name, int number, OwnFile kind, const CallSite& at) {
  if (kind != OwnFile::work) return openForInput(name, number, at);
  Impl& table = *impl_;
  table.checkOpen(name, number, false, at);
  std::unique_ptr<LineFile> file = table.newFile(LineFileMode::input, at);
  if (table.nameEntry != nullptr) file->knownSize = table.nameEntry->writtenSize;
  const OpenReach reach{.followLastLink = false, .mayWait = false, .keepAccessTime = true};
  int error = table.openOwn(OpenMode::readOnly, file->handle, kind, reach);
  if (error == ELOOP) error = EACCES;
  if (error != 0) raiseRunTimeError(errorNumberFor(error, FileStep::openInput), at);
  if ((error = posix::identify(file->handle.fd(), file->identity)) != 0) {
    raiseRunTimeError(errorNumberFor(error, FileStep::openInput), at);
  }
  file->identified = true;
  if (!file->identity.regular || file->identity.links != 1) raiseRunTimeError(kAccessError, at);
  table.admit(number, std::move(file));
}

void FileTable::openForOutput(std::string_view name, int number, const CallSite& at) {
  openForOutput(name, number, OwnFile::result, at);
}

void FileTable::openForOutput(std::string_view name, int number, OwnFile kind, const CallSite& at) {
  std::unique_ptr<LineFile> file =
      impl_->openForWriting(name, number, LineFileMode::output, kind, at);
  impl_->admit(number, std::move(file));
}

void FileTable::openForAppend(std::string_view name, int number, const CallSite& at) {
  openForAppend(name, number, OwnFile::result, at);
}

void FileTable::openForAppend(std::string_view name, int number, OwnFile kind, const CallSite& at) {
  std::unique_ptr<LineFile> file =
      impl_->openForWriting(name, number, LineFileMode::append, kind, at);
  // A failing scan closes the file (it goes with `file`), and it never enters the table.
  if (int scanError = positionForAppend(*file)) {
    raiseRunTimeError(errorNumberFor(scanError, FileStep::transfer), at);
  }
  impl_->admit(number, std::move(file));
}

bool FileTable::atEnd(int number, const CallSite& at) {
  return atDataEnd(impl_->inputFile(number, at), at);
}

void FileTable::readLine(int number, std::string& line, const CallSite& at) {
  LineFile* file = impl_->find(number);
  if (file == nullptr) raiseRunTimeError(kBadNumber, at);
  if (file->mode != LineFileMode::input || atDataEnd(*file, at)) raiseRunTimeError(kPastEnd, at);
  try {
    readLineInto(*file, line, at);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfStringSpace, at);
  }
}

void FileTable::writeLine(int number, std::string_view line, const CallSite& at) {
  LineFile* file = impl_->find(number);
  if (file == nullptr) raiseRunTimeError(kBadNumber, at);
  if (file->mode == LineFileMode::input) raiseRunTimeError(kBadMode, at);
  static constexpr unsigned char kLineEnd[] = {kReturn, kLineFeed};
  for (std::string_view part :
       {line, std::string_view(reinterpret_cast<const char*>(kLineEnd), 2)}) {
    while (!part.empty()) {
      // A full buffer goes out only when a further byte is to be put.
      if (file->waitingCount == kOutputBuffer) {
        const Flushed flushed = impl_->flush(*file);
        if (flushed.fileSpent) impl_->release(number);
        if (flushed.error != 0) raiseRunTimeError(flushed.error, at);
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
  const Flushed flushed = file->mode == LineFileMode::input ? Flushed{} : table.flush(*file);
  int error = flushed.error;
  // A short write has ended the file already; its close can tell nothing more.
  if (!flushed.fileSpent) {
    int closeError = file->handle.close();
    if (error == 0 && closeError != 0) error = errorNumberFor(closeError, FileStep::transfer);
  }
  if (error == 0) noteWrittenSize(*file);
  // Whatever failed, a file being closed leaves the table before the failure is raised.
  table.release(number);
  if (error != 0) raiseRunTimeError(error, at);
}

void FileTable::closeAll(const CallSite& at) {
  for (int number = 1; number <= kLastNumber; ++number) close(number, at);
}

bool FileTable::findLine(int number, std::string_view lowered, bool skipFirst, const CallSite& at) {
  LineFile& file = impl_->inputFile(number, at);
  try {
    return findLineIn(file, lowered, skipFirst, impl_->scratch, at);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfStringSpace, at);
  }
}

void FileTable::setBeforeWait(std::function<void()> beforeWait) {
  impl_->beforeWait = std::move(beforeWait);
}

void FileTable::openNamedForInput(std::string_view name, int number, const CallSite& at) {
  Impl& table = *impl_;
  // The open of a FIFO waits for its writer: what the user sees is brought up to date first.
  if (table.beforeWait) table.beforeWait();
  openForInput(name, number, at);
  LineFile& file = *table.find(number);
  switch (posix::kindOf(file.handle.fd())) {
    case posix::FileKind::regular:
      break;
    case posix::FileKind::directory:
      // The system opens a directory for reading; refused here, it cannot cost the output file.
      table.release(number);
      raiseRunTimeError(kAccessError, at);
    case posix::FileKind::mayWait:
      file.beforeWait = &table.beforeWait;
      break;
  }
}

void FileTable::holdDirectory(const CallSite& at) {
  if (impl_->directoryLock.isOpen()) return;
  if (posix::lockDirectory(".", impl_->directoryLock) == EWOULDBLOCK) {
    raiseRunTimeError(kDenied, "another run of lofra is using this directory", at);
  }
}

void FileTable::remove(std::string_view name) {
  Impl& table = *impl_;
  if (table.prepare(name) != 0) return;
  if (table.nameEntry != nullptr) table.nameEntry->writtenSize = -1;
  posix::removeFile(table.name.path);
}

}  // namespace lofra
