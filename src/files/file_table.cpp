#include "files/file_table.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "files/case_lookup.h"
#include "files/directory_lock.h"
#include "files/file_errors.h"
#include "files/file_labels.h"
#include "files/file_name.h"
#include "files/line_bytes.h"
#include "files/line_reader.h"
#include "files/line_writer.h"
#include "files/name_cache.h"
#include "files/own_files.h"
#include "files/same_file_guard.h"
#include "files/user_files.h"
#include "platform/disk.h"

namespace lofra {
namespace {

constexpr int kLastNumber = FileLabels::kLastNumber;
constexpr std::size_t kSpareFiles = 3;

// What a file number was opened for.
enum class LineFileMode { input, output, append };

// One open file of the table: who it is, and the half that reads or writes it. The record and
// its blocks are kept for a later opening; its state is not.
struct LineFile {
  LineFileMode mode = LineFileMode::input;
  FileHandle handle;
  std::string fullName;
  // Who the file is, learned when a writing open must tell it apart from the file it opens.
  FileIdentity identity;
  bool identified = false;
  LineReader reader;  // input
  LineWriter writer;  // output and append
  // Output: the lines written whole, and those of them that have reached the disk.
  std::uint64_t linesPut = 0;
  std::uint64_t linesOut = 0;
  bool madeAnew = false;  // an append found the work file gone and made it anew
  // The output file, made under a name of its own, until it takes its name at its first block
  // or its close.
  bool awaitingName = false;
  UnnamedResult unnamed;
};

constexpr const char* kShortWrite = "the disk is full (a write came out short)";

}  // namespace

struct FileTable::Impl {
  Impl(Disk& disk, std::optional<std::string> cwd) : disk(disk), cwd(std::move(cwd)) {}
  Disk& disk;
  std::optional<std::string> cwd;
  std::array<std::unique_ptr<LineFile>, kLastNumber + 1> slots;
  std::vector<int> openNumbers;
  std::vector<std::unique_ptr<LineFile>> spare;  // closed files, kept with their buffers
  PreparedName name;
  NameEntry* nameEntry = nullptr;  // where the name prepared last is noted, if anywhere
  NameCache names;
  FoundPath found;  // the path the opening under way took
  std::string scratch;
  std::function<void()> beforeWait;
  // Who each number was last, for the failures raised on it; and what the lines of the files
  // the user named showed.
  FileLabels labels;
  DataWatch watch;
  SameFileGuard guard{[this](const FileIdentity& target) { return openHas(target); }};
  OwnFiles own{disk, guard};
  DirectoryLock directoryLock;
  // The output file opened last, and what reached its disk.
  ResultAccount result;
  // The bucket size from which a lookup scans its bucket's kept mapping (-1: never), and the
  // mappings the pass keeps.
  std::int64_t mapFrom = -1;
  KeptMappings mappings;

  LineFile* find(int number) const {
    return number >= 1 && number <= kLastNumber ? slots[number].get() : nullptr;
  }
  LineFile& inputFile(int number, const CallSite& at) const;
  bool openHas(const FileIdentity& target);
  void describe(Failure& failure, int number) const;
  void leaving(RunEnd& end, int number) const;
  template <typename Rule>
  void openBy(int number, Rule rule);
  template <typename Step>
  auto reading(int number, const CallSite& at, Step step);
  [[noreturn]] void fail(int error, FailStep step, int number, int systemError,
                         std::string_view words, const CallSite& at);
  [[noreturn]] void failWith(int systemError, FailStep step, int number, const CallSite& at);
  [[noreturn]] void failFlush(const Flushed& flushed, FailStep step, int number,
                              const CallSite& at);
  void checkOpen(std::string_view fileName, int number, FailStep step, FileRole role,
                 const CallSite& at);
  std::unique_ptr<LineFile> newFile(LineFileMode mode, const CallSite& at);
  std::unique_ptr<LineFile> openForWriting(std::string_view fileName, int number, LineFileMode mode,
                                           FileRole role, const CallSite& at);
  void nameResult(int number, LineFile& file, FailStep step, const CallSite& at);
  void noteEnd(int number, const LineFile& file);
  void admit(int number, std::unique_ptr<LineFile> file);
  void wentOut(int number, LineFile& file, bool partial);
  void release(int number);
};

LineFile& FileTable::Impl::inputFile(int number, const CallSite& at) const {
  LineFile* file = find(number);
  if (file == nullptr) raiseRunTimeError(kBadNumber, at);
  if (file->mode != LineFileMode::input) raiseRunTimeError(kBadMode, at);
  return *file;
}

// Whether a file open in the table is target, learning who each one is where it must.
bool FileTable::Impl::openHas(const FileIdentity& target) {
  for (int open : openNumbers) {
    LineFile& other = *slots[open];
    if (!other.identified) {
      other.identified = disk.identify(other.handle.fd(), other.identity) == 0;
    }
    if (other.identified && other.identity.sameFile(target)) return true;
  }
  return false;
}

// Adds who the file under number is to a failure of a step on it: its role, name and path, and
// what its lines have shown so far.
void FileTable::Impl::describe(Failure& failure, int number) const {
  if (number < 1 || number > kLastNumber) return;
  labels.describe(failure, number);
  const LineFile* file = find(number);
  watch.describe(
      failure, number,
      file != nullptr && file->mode == LineFileMode::input && file->reader.sawBareLineFeed());
}

// A failure on its way out of the table gets who the file under number is: one of a rule's
// (which gave the file's role) or of a read (the reader knows no file). What else comes out (a
// hang-up, a failure of the screens met where a read waits, one that concerns no file) is left
// as it is.
void FileTable::Impl::leaving(RunEnd& end, int number) const {
  if (end.reason != EndReason::failure) return;
  if (end.failure.role != FileRole::none || end.failure.step == FailStep::read) {
    describe(end.failure, number);
  }
}

// Runs the rule of an opening under number, its failure made whole on the way out. The path the
// opening took (a lookup by case may find another spelling) labels its number either way.
template <typename Rule>
void FileTable::Impl::openBy(int number, Rule rule) {
  try {
    rule();
  } catch (RunEnd& end) {
    labels.notePath(number, found.path, name.path);
    leaving(end, number);
    throw;
  }
  labels.notePath(number, found.path, name.path);
}

// Runs a step of the reader's on number, its failure made whole on the way out.
template <typename Step>
auto FileTable::Impl::reading(int number, const CallSite& at, Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfStringSpace, at);
  } catch (RunEnd& end) {
    leaving(end, number);
    throw;
  }
}

// A failure of the table's own step on the file under number: the errno that caused it (0 where
// the table refused), and the words that standard error gives for a refusal.
void FileTable::Impl::fail(int error, FailStep step, int number, int systemError,
                           std::string_view words, const CallSite& at) {
  try {
    raiseOnFile(error, step, labels.role(number), systemError, words, at);
  } catch (RunEnd& end) {
    describe(end.failure, number);
    throw;
  }
}

// The same for the errno that made the call fail, with the error number it stands for.
void FileTable::Impl::failWith(int systemError, FailStep step, int number, const CallSite& at) {
  fail(errorNumberFor(systemError, step, labels.role(number)), step, number, systemError, {}, at);
}

// A flush that failed: a write that came out short is a full disk for the file, and where no
// errno says why, the short write does.
void FileTable::Impl::failFlush(const Flushed& flushed, FailStep step, int number,
                                const CallSite& at) {
  if (!flushed.fileSpent) failWith(flushed.systemError, step, number, at);
  fail(kDiskFull, step, number, flushed.systemError,
       flushed.systemError == 0 ? kShortWrite : std::string_view(), at);
}

void FileTable::Impl::checkOpen(std::string_view fileName, int number, FailStep step, FileRole role,
                                const CallSite& at) {
  int refused = 0;
  std::string words;
  try {
    refused = names.prepare(fileName, cwd, name, nameEntry, &words);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfStringSpace, at);
  }
  labels.label(number, role, fileName, nameEntry, refused != 0 ? std::string_view() : name.path);
  if (refused != 0) fail(refused, step, number, 0, words, at);
  if (number < 1 || number > kLastNumber) raiseRunTimeError(kBadNumber, at);
  if (slots[number]) raiseRunTimeError(kAlreadyOpen, at);
  if (step == FailStep::openRead) return;
  for (int open : openNumbers) {
    if (slots[open]->fullName == name.fullName) {
      fail(kAlreadyOpen, step, number, 0, SameFileGuard::kOpenAlready, at);
    }
  }
}

// A record for a file about to be opened, its half started on the name prepared last. A closed
// file's record is taken where there is one, with its blocks and the capacity of its name.
std::unique_ptr<LineFile> FileTable::Impl::newFile(LineFileMode mode, const CallSite& at) {
  std::unique_ptr<LineFile> file;
  off_t* const writtenSize = nameEntry != nullptr ? &nameEntry->writtenSize : nullptr;
  try {
    if (spare.empty()) {
      file = std::make_unique<LineFile>();
    } else {
      file = std::move(spare.back());
      spare.pop_back();
    }
    file->fullName.assign(name.fullName);
    if (mode == LineFileMode::input) {
      file->reader.start(disk, file->handle, writtenSize != nullptr ? *writtenSize : -1);
    } else {
      file->writer.start(disk, file->handle, mode == LineFileMode::append, writtenSize);
    }
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfMemory, at);
  }
  file->mode = mode;
  file->identity = FileIdentity{};
  file->identified = false;
  file->linesPut = file->linesOut = 0;
  file->madeAnew = false;
  file->awaitingName = false;
  return file;
}

// Opens a file for output or for an append alike, by the rule of its role: a work file
// (FileRole::bucket) or the output file by the rules of the program's own files, any other
// append by the user's; the caller admits it to the table. Nothing has been written or cut when
// a check refuses the file.
std::unique_ptr<LineFile> FileTable::Impl::openForWriting(std::string_view fileName, int number,
                                                          LineFileMode mode, FileRole role,
                                                          const CallSite& at) {
  const bool append = mode == LineFileMode::append;
  const bool work = role == FileRole::bucket;
  const FailStep failStep = append ? FailStep::openAppend : FailStep::openWrite;
  checkOpen(fileName, number, failStep, role, at);
  // Whatever this opening writes, the size noted before no longer holds.
  if (nameEntry != nullptr) nameEntry->writtenSize = -1;
  std::unique_ptr<LineFile> file = newFile(mode, at);
  LineFile& made = *file;
  if (append && !work) {
    UserOpening opening{role, name, found, made.handle};
    openBy(number, [&] { openUsersForAppend(disk, guard, opening, at); });
    made.identity = opening.identity;
  } else {
    OwnOpening opening{role, name, nameEntry, found, made.handle};
    openBy(number, [&] {
      if (append) {
        own.appendWork(opening, at);
      } else if (work) {
        own.createWork(opening, OpenMode::writeOnly, at);
      } else {
        own.createResult(opening, made.unnamed, at);
      }
    });
    made.identity = opening.identity;
    made.madeAnew = opening.madeAnew;
    made.awaitingName = !append && !work;
  }
  made.identified = true;
  if (!append) {
    // A file this open made has nothing to cut: its blocks go from its first byte.
    made.writer.placeAt(0);
  } else if (int scanError = made.writer.placeAppend(made.identity)) {
    failWith(scanError, failStep, number, at);
  }
  return file;
}

// The output file's first block has gone out (or it closes with none): it takes its name,
// whatever came of the write. Whatever fails, the file leaves the table first: what it holds
// stays under its own name.
void FileTable::Impl::nameResult(int number, LineFile& file, FailStep step, const CallSite& at) {
  file.awaitingName = false;
  bool replaced = false;
  try {
    replaced = own.nameResult(file.unnamed, step, at);
  } catch (RunEnd& end) {
    leaving(end, number);
    release(number);
    throw;
  }
  result.named(number, replaced);
}

void FileTable::Impl::admit(int number, std::unique_ptr<LineFile> file) {
  slots[number] = std::move(file);
  openNumbers.push_back(number);
}

// A flush has written out every line put whole so far (and, with partial, the start of the
// line being put).
void FileTable::Impl::wentOut(int number, LineFile& file, bool partial) {
  file.linesOut = file.linesPut;
  result.wentOut(number, file.linesOut, partial);
}

void FileTable::Impl::release(int number) {
  std::unique_ptr<LineFile> file = std::move(slots[number]);
  std::erase(openNumbers, number);
  disk.closeFile(file->handle);
  if (spare.size() < kSpareFiles) spare.push_back(std::move(file));
}

FileTable::FileTable(Disk& disk, std::optional<std::string> cwd)
    : impl_(std::make_unique<Impl>(disk, std::move(cwd))) {
  impl_->openNumbers.reserve(kLastNumber);  // admitting a file then never needs memory
}

// Files still open here did not go through closeAll: their handles go back, nothing is written.
FileTable::~FileTable() = default;

// Only a work file is read back: the run reads no result.
void FileTable::openForInput(std::string_view name, int number, FileRole role, const CallSite& at) {
  Impl& table = *impl_;
  if (role != FileRole::bucket) raiseRunTimeError(kBadMode, at);
  table.checkOpen(name, number, FailStep::openRead, FileRole::bucket, at);
  std::unique_ptr<LineFile> file = table.newFile(LineFileMode::input, at);
  OwnOpening opening{FileRole::bucket, table.name, table.nameEntry, table.found, file->handle};
  table.openBy(number, [&] { table.own.readWork(opening, at); });
  file->identity = opening.identity;
  file->identified = true;
  // Checked on the descriptor, the file may be mapped through it for the scan.
  if (table.mapFrom >= 0 && file->identity.size >= table.mapFrom) {
    file->reader.mayMap(file->identity.size, file->identity, table.mappings);
  }
  table.watch.forget(number);
  table.admit(number, std::move(file));
}

void FileTable::openForOutput(std::string_view name, int number, const CallSite& at) {
  openForOutput(name, number, FileRole::output, at);
}

void FileTable::openForOutput(std::string_view name, int number, FileRole role,
                              const CallSite& at) {
  std::unique_ptr<LineFile> file =
      impl_->openForWriting(name, number, LineFileMode::output, role, at);
  if (role != FileRole::bucket) {
    impl_->result.opened(number);
  }
  impl_->admit(number, std::move(file));
}

void FileTable::openForAppend(std::string_view name, int number, const CallSite& at) {
  openForAppend(name, number, FileRole::output, at);
}

void FileTable::openForAppend(std::string_view name, int number, FileRole role,
                              const CallSite& at) {
  // A failing check or scan closes the file (it goes with the record), and it never enters the
  // table.
  std::unique_ptr<LineFile> file =
      impl_->openForWriting(name, number, LineFileMode::append, role, at);
  const bool madeAnew = file->madeAnew;
  impl_->admit(number, std::move(file));
  // A work file made anew begins with the mark, as every work file does.
  const std::string_view mark = impl_->own.workFileMark();
  if (madeAnew && !mark.empty()) writeLine(number, mark, at);
}

// The reader's failures leave the table through these three, each made whole on its way out
// with the file it was reading.
bool FileTable::atEnd(int number, const CallSite& at) {
  LineFile& file = impl_->inputFile(number, at);
  return impl_->reading(number, at, [&] { return file.reader.atDataEnd(at); });
}

void FileTable::readLine(int number, std::string& line, const CallSite& at) {
  LineFile* file = impl_->find(number);
  if (file == nullptr) raiseRunTimeError(kBadNumber, at);
  if (file->mode != LineFileMode::input) raiseRunTimeError(kPastEnd, at);
  impl_->reading(number, at, [&] {
    if (file->reader.atDataEnd(at)) raiseRunTimeError(kPastEnd, at);
    file->reader.readLineInto(line, at);
  });
  impl_->watch.see(number, line);
}

void FileTable::writeLine(int number, std::string_view line, const CallSite& at) {
  LineFile* file = impl_->find(number);
  if (file == nullptr) raiseRunTimeError(kBadNumber, at);
  if (file->mode == LineFileMode::input) raiseRunTimeError(kBadMode, at);
  static constexpr unsigned char kLineEnd[] = {kReturn, kLineFeed};
  bool putAny = false;
  for (std::string_view part :
       {line, std::string_view(reinterpret_cast<const char*>(kLineEnd), 2)}) {
    while (!part.empty()) {
      // A full buffer goes out only when a further byte is to be put.
      if (file->writer.full()) {
        const Flushed flushed = file->writer.flush();
        // Its first block out, a result takes its name, whatever came of the write.
        if (file->awaitingName) impl_->nameResult(number, *file, FailStep::write, at);
        if (flushed.fileSpent) impl_->release(number);
        if (flushed.failed) impl_->failFlush(flushed, FailStep::write, number, at);
        impl_->wentOut(number, *file, putAny);
      }
      part.remove_prefix(file->writer.put(part));
      putAny = true;
    }
  }
  ++file->linesPut;
}

void FileTable::close(int number, const CallSite& at) {
  Impl& table = *impl_;
  LineFile* file = table.find(number);
  if (file == nullptr) return;
  const bool input = file->mode == LineFileMode::input;
  if (input && table.watch.openSeen(number)) table.noteEnd(number, *file);
  const FailStep step = input ? FailStep::closeInput : FailStep::close;
  const Flushed flushed = input ? Flushed{} : file->writer.flush();
  if (file->awaitingName) table.nameResult(number, *file, step, at);
  // A short write has ended the file already; its close can tell nothing more.
  const int closeError = flushed.fileSpent ? 0 : table.disk.closeFile(file->handle);
  if (!flushed.failed && closeError == 0 && !input) {
    file->writer.noteWrittenSize();
    table.wentOut(number, *file, false);
  }
  // Whatever failed, a file being closed leaves the table before the failure is raised.
  table.release(number);
  if (flushed.failed) table.failFlush(flushed, step, number, at);
  if (closeError != 0) table.failWith(closeError, step, number, at);
}

void FileTable::closeAll(const CallSite& at) {
  for (int number = 1; number <= kLastNumber; ++number) close(number, at);
  impl_->mappings.dropAll();
}

bool FileTable::findLine(int number, std::string_view lowered, bool skipFirst, const CallSite& at) {
  LineFile& file = impl_->inputFile(number, at);
  return impl_->reading(
      number, at, [&] { return file.reader.findLine(lowered, skipFirst, impl_->scratch, at); });
}

void FileTable::mapBucketsFrom(std::int64_t bytes, std::size_t budget) {
  impl_->mapFrom = bytes;
  impl_->mappings.setBudget(budget);
}

void FileTable::setBeforeWait(std::function<void()> beforeWait) {
  impl_->beforeWait = std::move(beforeWait);
}

void FileTable::openNamedForInput(std::string_view name, int number, FileRole role,
                                  const CallSite& at) {
  Impl& table = *impl_;
  // The open of a FIFO waits for its writer: what the user sees is brought up to date first.
  if (table.beforeWait) table.beforeWait();
  table.checkOpen(name, number, FailStep::openRead, role, at);
  std::unique_ptr<LineFile> file = table.newFile(LineFileMode::input, at);
  UserOpening opening{role, table.name, table.found, file->handle};
  table.openBy(number, [&] { openUsersForReading(table.disk, table.guard, opening, at); });
  file->identity = opening.identity;
  file->identified = opening.identified;
  if (opening.kind == posix::FileKind::mayWait) file->reader.waitWith(&table.beforeWait);
  // File #1 and file #2 are watched from their first line, and how a regular one stands is
  // kept, to tell at the end of its reading whether it changed meanwhile.
  table.watch.start(number, role, table.labels.given(number), table.labels.path(number));
  FileSeen seen;
  if (opening.kind == posix::FileKind::regular && table.watch.watches(number) &&
      table.disk.observe(file->handle.fd(), seen) == 0) {
    table.watch.noteOpen(number, seen);
  }
  table.admit(number, std::move(file));
}

// The end of a watched file's reading, seen on its descriptor.
void FileTable::Impl::noteEnd(int number, const LineFile& file) {
  FileSeen now;
  const bool asked = disk.observe(file.handle.fd(), now) == 0;
  watch.noteEnd(number, asked ? &now : nullptr, file.reader.endMarkAt(),
                file.reader.lastLineEndedByReturn());
}

std::int64_t FileTable::bytesDone(int number) const {
  const LineFile* file = impl_->find(number);
  if (file == nullptr || file->mode != LineFileMode::input) return 0;
  return file->reader.bytesTaken();
}

std::int64_t FileTable::sizeOf(int number) const {
  const LineFile* file = impl_->find(number);
  if (file == nullptr || !file->identified || !file->identity.regular) return -1;
  return static_cast<std::int64_t>(file->identity.size);
}

std::string_view FileTable::pathOf(int number) const {
  if (impl_->find(number) == nullptr) return {};
  return impl_->labels.path(number);
}

std::span<const DataSigns> FileTable::dataSigns() const {
  return impl_->watch.all();
}

ResultOnDisk FileTable::resultOnDisk() const {
  return impl_->result.onDisk();
}

void FileTable::holdDirectory(const CallSite& at) {
  impl_->directoryLock.hold(impl_->disk, at);
}

int FileTable::directoryLockError() const {
  return impl_->directoryLock.error();
}

Removal FileTable::remove(std::string_view name) {
  Impl& table = *impl_;
  table.mappings.dropAll();  // no mapping holds a removed file's blocks
  if (const int refused = table.names.prepare(name, table.cwd, table.name, table.nameEntry);
      refused != 0)
    return {.error = EINVAL};
  return table.own.remove(table.name, table.nameEntry);
}

std::span<const std::string> FileTable::lostWorkFiles() const {
  return impl_->own.lostWorkFiles();
}

bool FileTable::madeAnew(int number) const {
  const LineFile* file = impl_->find(number);
  return file != nullptr && file->madeAnew;
}

void FileTable::setWorkFileMark(std::string_view firstLine) {
  impl_->own.setWorkFileMark(firstLine);
}

}  // namespace lofra
