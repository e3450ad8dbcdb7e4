#include "files/file_table.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "files/case_lookup.h"
#include "files/directory_lock.h"
#include "files/file_errors.h"
#include "files/file_name.h"
#include "files/line_bytes.h"
#include "files/line_reader.h"
#include "files/line_writer.h"
#include "files/name_cache.h"
#include "platform/disk.h"

namespace lofra {
namespace {

constexpr int kLastNumber = 255;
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
  bool foundThere = false;  // the name held a file that this open replaced
};

// Who a file number is, as standard error names it after a failure. Every opening notes it, so
// it costs stores only: the name and its path are those of the name table's entry, and are
// copied here only where there is no entry or the lookup by case found another path.
struct Label {
  const char* role = "file";
  const NameEntry* named = nullptr;
  std::string given;
  std::string path;
};

std::string_view labelGiven(const Label& label) {
  return label.named != nullptr ? std::string_view(label.named->given) : label.given;
}

std::string_view labelPath(const Label& label) {
  if (!label.path.empty() || label.named == nullptr) return label.path;
  return label.named->prepared.path;
}

constexpr std::size_t kWatchedFiles = 2;

// A file the user named for the comparison, and who it was when it was opened.
struct ComparedFile {
  const char* role = nullptr;  // nullptr: a free slot
  FileIdentity identity;
};

// The rule's words of the table's own refusals, as standard error gives them.
constexpr const char* kNotMadeHere =
    "it is not the file this run made under that name (the name was removed or given to "
    "another file since), so it is neither read nor written";
constexpr const char* kNotRegular =
    "it is a FIFO, a device or a socket, and the output file must be a regular file: it is "
    "neither written nor waited on";
constexpr const char* kPlanted =
    "a file appeared under its name between the removal of the old one and the creation of "
    "the new one; nothing was written";
constexpr const char* kIsFileOne =
    "it is file #1 under this or another name, which is never written";
constexpr const char* kIsFileTwo =
    "it is file #2 under this or another name, which is never written";
constexpr std::uint8_t kUnwatched = 0xFF;
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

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
  FoundPath found;
  std::string scratch;
  std::function<void()> beforeWait;
  // What standard error says of a failure: who each number was last, the number read last, and
  // what the lines of the files the user named showed.
  std::array<Label, kLastNumber + 1> labels;
  int reading = 0;
  std::array<DataSigns, kWatchedFiles> signs;
  std::size_t signCount = 0;
  std::array<std::uint8_t, kLastNumber + 1> watched;
  std::array<ComparedFile, kWatchedFiles> compared;
  // How each watched file stood at its open, where it is an ordinary file that could be asked.
  std::array<std::optional<FileSeen>, kWatchedFiles> seenAtOpen;
  DirectoryLock directoryLock;
  // The output file opened last, and what reached its disk.
  int resultNumber = 0;
  ResultOnDisk result;
  // The rule's words of the refusal raised last, and the failure they belong to.
  const char* refusal = nullptr;
  int refusalError = 0;
  int refusalNumber = 0;
  // The bucket size from which a lookup maps its bucket (-1: never).
  std::int64_t mapFrom = -1;

  LineFile* find(int number) const {
    return number >= 1 && number <= kLastNumber ? slots[number].get() : nullptr;
  }
  LineFile& inputFile(int number, const CallSite& at) const;
  void label(int number, const char* role, std::string_view given, bool refused);
  void notePath(int number);
  [[noreturn]] void refuse(int error, FailStep step, int number, const char* words,
                           const CallSite& at);
  void checkOpen(std::string_view fileName, int number, FailStep step, const char* role,
                 const CallSite& at);
  void openInput(std::string_view fileName, int number, const char* role, const CallSite& at);
  void startWatching(int number);
  void watch(int number, std::string_view line);
  void noteChange(int number, const LineFile& file);
  std::unique_ptr<LineFile> newFile(LineFileMode mode, const CallSite& at);
  std::unique_ptr<LineFile> openForWriting(std::string_view fileName, int number, LineFileMode mode,
                                           OwnFile kind, const CallSite& at);
  void createOwn(LineFile& file, int number, OpenMode access, OwnFile kind, const CallSite& at);
  void refuseOld(const FileIdentity& old, int number, OwnFile kind, const CallSite& at);
  void appendOwn(LineFile& file, int number, const CallSite& at);
  void appendUsers(LineFile& file, int number, OpenMode access, const CallSite& at);
  void checkMadeHere(const LineFile& file, int number, FailStep step, const CallSite& at);
  [[noreturn]] void ownFileGone(int number, FailStep step, const CallSite& at);
  void checkIdentity(LineFile& file, int number, OwnFile kind, FileStep step, FailStep failStep,
                     const CallSite& at);
  void noteCompared(const char* role, const FileIdentity& identity);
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

// Notes who the number is about to be; a name too long to note is left out, not a failure.
void FileTable::Impl::label(int number, const char* role, std::string_view given, bool refused) {
  if (number < 1 || number > kLastNumber) return;
  Label& entry = labels[static_cast<std::size_t>(number)];
  entry.role = role;
  entry.named = nameEntry;
  entry.given.clear();
  entry.path.clear();
  if (nameEntry != nullptr) return;
  try {
    entry.given.assign(given);
    if (!refused) entry.path.assign(name.path);
  } catch (const std::bad_alloc&) {
    entry.given.clear();
    entry.path.clear();
  }
}

// The path the open took, where the lookup by case found another spelling.
void FileTable::Impl::notePath(int number) {
  Label& entry = labels[static_cast<std::size_t>(number)];
  if (found.path == name.path) return;
  try {
    entry.path.assign(found.path);
  } catch (const std::bad_alloc&) {
    entry.path.clear();
  }
}

// A refusal by the table's own rule, with the words that standard error gives for it.
void FileTable::Impl::refuse(int error, FailStep step, int number, const char* words,
                             const CallSite& at) {
  refusal = words;
  refusalError = error;
  refusalNumber = number;
  raiseStepFailure(error, step, number, 0, at);
}

void FileTable::Impl::checkOpen(std::string_view fileName, int number, FailStep step,
                                const char* role, const CallSite& at) {
  int refused = 0;
  try {
    refused = names.prepare(fileName, cwd, name, nameEntry);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfStringSpace, at);
  }
  label(number, role, fileName, refused != 0);
  if (refused != 0) raiseStepFailure(refused, step, number, 0, at);
  if (number < 1 || number > kLastNumber) raiseRunTimeError(kBadNumber, at);
  if (slots[number]) raiseRunTimeError(kAlreadyOpen, at);
  if (step == FailStep::openRead) return;
  for (int open : openNumbers) {
    if (slots[open]->fullName == name.fullName) raiseStepFailure(kAlreadyOpen, step, number, 0, at);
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
  file->foundThere = false;
  return file;
}

// Opens a file for output or for an append alike; the caller admits it to the table. Nothing
// has been written or cut when a check refuses the file.
std::unique_ptr<LineFile> FileTable::Impl::openForWriting(std::string_view fileName, int number,
                                                          LineFileMode mode, OwnFile kind,
                                                          const CallSite& at) {
  const bool append = mode == LineFileMode::append;
  const FailStep failStep = append ? FailStep::openAppend : FailStep::openWrite;
  checkOpen(fileName, number, failStep, kind == OwnFile::work ? "bucket file" : "output file", at);
  // Whatever this opening writes, the size noted before no longer holds.
  if (nameEntry != nullptr) nameEntry->writtenSize = -1;
  std::unique_ptr<LineFile> file = newFile(mode, at);
  // An append reads the end of the file before it writes.
  const OpenMode access = append ? OpenMode::readWrite : OpenMode::writeOnly;
  if (!append) {
    // A file this open made has nothing to cut: its blocks go from its first byte.
    createOwn(*file, number, access, kind, at);
    file->writer.placeAt(0);
  } else if (kind == OwnFile::work) {
    appendOwn(*file, number, at);
  } else {
    appendUsers(*file, number, access, at);
  }
  return file;
}

// Makes the file anew for this run with O_CREAT|O_EXCL, following no link, so that no write
// ever lands in an inode the run did not create. What stands under the name is looked at
// first, without opening it (nothing waits): file #1, file #2 or a file this run has open is 55;
// a symbolic link, a FIFO, a device or a socket (and, for a work file, a file with a second
// name) is 75 and stays; anything else is removed as a name, so that its other names keep their
// bytes. A name planted between the removal and the creation makes the creation fail with 75:
// trying again would remove a file that someone else has just made.
void FileTable::Impl::createOwn(LineFile& file, int number, OpenMode access, OwnFile kind,
                                const CallSite& at) {
  constexpr FileStep step = FileStep::openOutput;
  constexpr FailStep failStep = FailStep::openWrite;
  // The output file's name is found as a typed name is (an old LOFRA.LST in any letter case);
  // a work file goes by its exact name.
  found.path.assign(name.path);
  found.directoryMissing = false;
  found.listError = 0;
  FileIdentity old;
  int error = disk.inspect(found.path, old, /*followLink=*/false);
  if (error == ENOENT && kind == OwnFile::result) {
    findByCase(disk, name.path, found);
    const int listError = found.listError;
    if (listError == EMFILE || listError == ENFILE || listError == ENOMEM) {
      error = listError;
    } else if (found.path != name.path) {
      error = disk.inspect(found.path, old, /*followLink=*/false);
    }
  }
  notePath(number);
  const bool replacing = error == 0;
  file.foundThere = replacing;
  mode_t permissions = 0666;
  if (replacing) {
    refuseOld(old, number, kind, at);
    // The output file's permission bits go to the file that takes its name.
    if (kind == OwnFile::result) permissions = old.mode & 0777;
    // A file this user may not write is not replaced either; and the descriptor of the new
    // file is made sure of before the old name goes, so that too many open files cost nothing.
    FileHandle spare;
    error = disk.mayWrite(found.path);
    // Gone already (someone else removed it): the creation finds the name free.
    if (error == ENOENT) error = 0;
    if (error != 0 || (error = disk.spareDescriptor(spare)) != 0) {
      raiseStepFailure(errorNumberFor(error, step), failStep, number, error, at);
    }
    error = disk.removeFile(found.path);
    if (error != 0 && error != ENOENT) {
      raiseStepFailure(errorNumberFor(error, step), failStep, number, error, at);
    }
    disk.closeFile(spare);
  } else if (error != ENOENT) {
    raiseStepFailure(errorNumberFor(error, step, found.directoryMissing), failStep, number, error,
                     at);
  }
  const OpenReach reach{
      .followLastLink = false, .mayWait = false, .keepAccessTime = kind == OwnFile::work};
  error =
      disk.openCreating(found.path, access, file.handle, reach, /*exclusive=*/true, permissions);
  if (error == EEXIST) refuse(kAccessError, failStep, number, kPlanted, at);
  // The name's directory is there when looked up but takes no new file: it has gone since
  // (the current directory removed under the run).
  if (error == ENOENT) found.directoryMissing = true;
  if (error != 0)
    raiseStepFailure(errorNumberFor(error, step, found.directoryMissing), failStep, number, error,
                     at);
  if ((error = disk.identify(file.handle.fd(), file.identity)) != 0) {
    raiseStepFailure(errorNumberFor(error, step), failStep, number, error, at);
  }
  file.identified = true;
  if (!file.identity.regular) refuse(kAccessError, failStep, number, kNotRegular, at);
  if (nameEntry != nullptr) {
    nameEntry->made = file.identity;
    nameEntry->madeHere = true;
  }
  // The umask took bits that the old file had; where the file system keeps no such bits, the
  // new file is at most as open as the old one was.
  if (replacing && kind == OwnFile::result && (file.identity.mode & 0777) != permissions) {
    disk.setPermissions(file.handle.fd(), permissions);
  }
}

// What stands under the name of a file about to be made: refused (raises), or left to go.
void FileTable::Impl::refuseOld(const FileIdentity& old, int number, OwnFile kind,
                                const CallSite& at) {
  constexpr FailStep failStep = FailStep::openWrite;
  const bool link = S_ISLNK(old.mode);
  FileIdentity target = old;
  // Through a symbolic link, by who the file it leads to is.
  if (!link || disk.inspect(found.path, target, /*followLink=*/true) == 0) {
    for (const ComparedFile& named : compared) {
      if (named.role == nullptr || !named.identity.sameFile(target)) continue;
      const std::string_view role = named.role;
      refuse(kAlreadyOpen, failStep, number,
             role == "file #1"   ? kIsFileOne
             : role == "file #2" ? kIsFileTwo
                                 : nullptr,
             at);
    }
    for (int open : openNumbers) {
      LineFile& other = *slots[open];
      if (!other.identified) {
        other.identified = disk.identify(other.handle.fd(), other.identity) == 0;
      }
      if (other.identified && other.identity.sameFile(target)) {
        raiseStepFailure(kAlreadyOpen, failStep, number, 0, at);
      }
    }
  }
  if (link) raiseStepFailure(kAccessError, failStep, number, ELOOP, at);
  if (S_ISDIR(old.mode)) raiseStepFailure(kAccessError, failStep, number, EISDIR, at);
  if (!old.regular) {
    if (kind == OwnFile::result) refuse(kAccessError, failStep, number, kNotRegular, at);
    raiseStepFailure(kAccessError, failStep, number, 0, at);
  }
  if (kind == OwnFile::work && old.links != 1)
    raiseStepFailure(kAccessError, failStep, number, 0, at);
}

// A work file's append: the file this run made under the name, or 75 with nothing written.
// One this table never made is made now, as the first append of a bucket creates it.
void FileTable::Impl::appendOwn(LineFile& file, int number, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openAppend;
  const bool madeHere = nameEntry != nullptr && nameEntry->madeHere;
  found.path.assign(name.path);
  found.directoryMissing = false;
  found.listError = 0;
  // A FIFO is refused, never waited on; the file's reads (its end) need not touch its inode.
  const OpenReach reach{.followLastLink = false, .mayWait = false, .keepAccessTime = true};
  int error = disk.openFile(name.path, OpenMode::readWrite, file.handle, reach);
  notePath(number);
  if (error == ENOENT && !madeHere) {
    createOwn(file, number, OpenMode::readWrite, OwnFile::work, at);
  } else {
    if (error == ENOENT) ownFileGone(number, failStep, at);
    // A FIFO without a reader, opened without waiting.
    if (error == ENXIO) error = EACCES;
    if (error != 0) {
      raiseStepFailure(errorNumberFor(error, FileStep::openAppend), failStep, number, error, at);
    }
    checkIdentity(file, number, OwnFile::work, FileStep::openAppend, failStep, at);
    checkMadeHere(file, number, failStep, at);
  }
  if (int scanError = file.writer.placeAppend(file.identity)) {
    raiseStepFailure(errorNumberFor(scanError, FileStep::transfer), failStep, number, scanError,
                     at);
  }
}

// An append to a file of the user's (never one of the run's own files): found as a typed name
// is, made when absent; a FIFO's open waits for its reader.
void FileTable::Impl::appendUsers(LineFile& file, int number, OpenMode access, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openAppend;
  const OpenReach reach{.followLastLink = false, .mayWait = true, .keepAccessTime = false};
  int error = openExisting(disk, name.path, access, file.handle, found, reach);
  if (error == ENOENT && !found.directoryMissing) {
    error = disk.openCreating(found.path, access, file.handle, reach, /*exclusive=*/true);
    if (error == EEXIST) error = EACCES;
    if (error == ENOENT) found.directoryMissing = true;
  } else if (error == EACCES || error == EPERM) {
    // A file that can be written but not read cannot be scanned for its end.
    FileHandle probe;
    error = disk.openFile(found.path, OpenMode::writeOnly, probe, reach);
    if (error == 0) raiseStepFailure(kAccessError, failStep, number, EACCES, at);
  }
  notePath(number);
  if (error != 0) {
    raiseStepFailure(errorNumberFor(error, FileStep::openAppend, found.directoryMissing), failStep,
                     number, error, at);
  }
  checkIdentity(file, number, OwnFile::result, FileStep::openAppend, failStep, at);
  if (int scanError = file.writer.placeAppend(file.identity)) {
    raiseStepFailure(errorNumberFor(scanError, FileStep::transfer), failStep, number, scanError,
                     at);
  }
}

// The descriptor of a work file must be the very file this table made under its name, looked
// at on the descriptor (never on the name) before its first byte is read or written.
void FileTable::Impl::checkMadeHere(const LineFile& file, int number, FailStep step,
                                    const CallSite& at) {
  if (nameEntry == nullptr || !nameEntry->madeHere || !nameEntry->made.sameFile(file.identity)) {
    refuse(kAccessError, step, number, kNotMadeHere, at);
  }
}

// The file this run made under the name is not there. Where the current directory itself has
// gone (removed under the run: it has no name left), the report says that its path is not there.
void FileTable::Impl::ownFileGone(int number, FailStep step, const CallSite& at) {
  FileIdentity here;
  if (disk.inspect(".", here, /*followLink=*/true) == 0 && here.links == 0) {
    raiseStepFailure(kNoPath, step, number, ENOENT, at);
  }
  refuse(kAccessError, step, number, kNotMadeHere, at);
}

// The test for a second opening by the file itself, not only its name: a hard link, a linked
// directory or another spelling reach the same device and inode. A work file must be a regular
// file with one name, so that no write lands in a file that has another life elsewhere.
void FileTable::Impl::checkIdentity(LineFile& file, int number, OwnFile kind, FileStep step,
                                    FailStep failStep, const CallSite& at) {
  if (int error = disk.identify(file.handle.fd(), file.identity)) {
    raiseStepFailure(errorNumberFor(error, step), failStep, number, error, at);
  }
  file.identified = true;
  for (int open : openNumbers) {
    LineFile& other = *slots[open];
    if (!other.identified) {
      other.identified = disk.identify(other.handle.fd(), other.identity) == 0;
    }
    if (other.identified && other.identity.sameFile(file.identity)) {
      raiseStepFailure(kAlreadyOpen, failStep, number, 0, at);
    }
  }
  if (kind == OwnFile::work && (!file.identity.regular || file.identity.links != 1)) {
    raiseStepFailure(kAccessError, failStep, number, 0, at);
  }
}

// The files of the comparison are kept by who they are, so that the output file is never one
// of them, also after file #1 is closed.
void FileTable::Impl::noteCompared(const char* role, const FileIdentity& identity) {
  for (ComparedFile& named : compared) {
    if (named.role != nullptr && std::string_view(named.role) != role) continue;
    named = {role, identity};
    return;
  }
}

void FileTable::Impl::admit(int number, std::unique_ptr<LineFile> file) {
  slots[number] = std::move(file);
  openNumbers.push_back(number);
}

// A flush has written out every line put whole so far (and, with partial, the start of the
// line being put).
void FileTable::Impl::wentOut(int number, LineFile& file, bool partial) {
  file.linesOut = file.linesPut;
  if (number != resultNumber) return;
  result.lines = file.linesOut;
  result.partial = partial;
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
  impl_->watched.fill(kUnwatched);
}

// Files still open here did not go through closeAll: their handles go back, nothing is written.
FileTable::~FileTable() = default;

void FileTable::openForInput(std::string_view name, int number, const CallSite& at) {
  impl_->openInput(name, number, "file", at);
}

void FileTable::Impl::openInput(std::string_view fileName, int number, const char* role,
                                const CallSite& at) {
  checkOpen(fileName, number, FailStep::openRead, role, at);
  std::unique_ptr<LineFile> file = newFile(LineFileMode::input, at);
  int error = openExisting(disk, name.path, OpenMode::readOnly, file->handle, found);
  notePath(number);
  if (error != 0) {
    raiseStepFailure(errorNumberFor(error, FileStep::openInput, found.directoryMissing),
                     FailStep::openRead, number, error, at);
  }
  watched[static_cast<std::size_t>(number)] = kUnwatched;
  admit(number, std::move(file));
}

// A bucket file is read under the rule it was written by: a link or a special file planted in
// its place between two lines is refused, never read.
void FileTable::openForInput(std::string_view name, int number, OwnFile kind, const CallSite& at) {
  if (kind != OwnFile::work) return openForInput(name, number, at);
  Impl& table = *impl_;
  table.checkOpen(name, number, FailStep::openRead, "bucket file", at);
  std::unique_ptr<LineFile> file = table.newFile(LineFileMode::input, at);
  const OpenReach reach{.followLastLink = false, .mayWait = false, .keepAccessTime = true};
  table.found.path.assign(table.name.path);
  table.found.directoryMissing = false;
  table.found.listError = 0;
  int error = table.disk.openFile(table.name.path, OpenMode::readOnly, file->handle, reach);
  const bool madeHere = table.nameEntry != nullptr && table.nameEntry->madeHere;
  // The file this run made has gone: what the lookup would read is not what the fill wrote.
  if (error == ENOENT && madeHere) table.ownFileGone(number, FailStep::openRead, at);
  // A link is refused as a write refuses it; standard error names the link as the cause.
  if (error == ELOOP) raiseStepFailure(kAccessError, FailStep::openRead, number, ELOOP, at);
  if (error != 0) {
    raiseStepFailure(errorNumberFor(error, FileStep::openInput), FailStep::openRead, number, error,
                     at);
  }
  if ((error = table.disk.identify(file->handle.fd(), file->identity)) != 0) {
    raiseStepFailure(errorNumberFor(error, FileStep::openInput), FailStep::openRead, number, error,
                     at);
  }
  file->identified = true;
  if (!file->identity.regular || file->identity.links != 1) {
    raiseStepFailure(kAccessError, FailStep::openRead, number, 0, at);
  }
  table.checkMadeHere(*file, number, FailStep::openRead, at);
  // Checked on the descriptor, the file may be mapped through it for the scan.
  if (table.mapFrom >= 0 && file->identity.size >= table.mapFrom) {
    file->reader.mayMap(file->identity.size);
  }
  table.watched[static_cast<std::size_t>(number)] = kUnwatched;
  table.admit(number, std::move(file));
}

void FileTable::openForOutput(std::string_view name, int number, const CallSite& at) {
  openForOutput(name, number, OwnFile::result, at);
}

void FileTable::openForOutput(std::string_view name, int number, OwnFile kind, const CallSite& at) {
  std::unique_ptr<LineFile> file =
      impl_->openForWriting(name, number, LineFileMode::output, kind, at);
  if (kind == OwnFile::result) {
    impl_->resultNumber = number;
    // A file that this open found, rather than made, is replaced by what is written.
    impl_->result = {.replaced = file->foundThere};
  }
  impl_->admit(number, std::move(file));
}

void FileTable::openForAppend(std::string_view name, int number, const CallSite& at) {
  openForAppend(name, number, OwnFile::result, at);
}

void FileTable::openForAppend(std::string_view name, int number, OwnFile kind, const CallSite& at) {
  // A failing check or scan closes the file (it goes with the record), and it never enters the
  // table.
  std::unique_ptr<LineFile> file =
      impl_->openForWriting(name, number, LineFileMode::append, kind, at);
  impl_->admit(number, std::move(file));
}

bool FileTable::atEnd(int number, const CallSite& at) {
  impl_->reading = number;
  return impl_->inputFile(number, at).reader.atDataEnd(at);
}

void FileTable::readLine(int number, std::string& line, const CallSite& at) {
  LineFile* file = impl_->find(number);
  if (file == nullptr) raiseRunTimeError(kBadNumber, at);
  impl_->reading = number;
  if (file->mode != LineFileMode::input || file->reader.atDataEnd(at))
    raiseRunTimeError(kPastEnd, at);
  try {
    file->reader.readLineInto(line, at);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfStringSpace, at);
  }
  if (impl_->watched[static_cast<std::size_t>(number)] != kUnwatched) impl_->watch(number, line);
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
        if (flushed.fileSpent) impl_->release(number);
        if (flushed.error != 0) {
          raiseStepFailure(flushed.error, FailStep::write, number, flushed.systemError, at);
        }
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
  if (input && table.watched[static_cast<std::size_t>(number)] != kUnwatched) {
    table.noteChange(number, *file);
  }
  const Flushed flushed = input ? Flushed{} : file->writer.flush();
  int error = flushed.error;
  int systemError = flushed.systemError;
  // A short write has ended the file already; its close can tell nothing more.
  if (!flushed.fileSpent) {
    int closeError = table.disk.closeFile(file->handle);
    if (error == 0 && closeError != 0) {
      error = errorNumberFor(closeError, FileStep::transfer);
      systemError = closeError;
    }
  }
  if (error == 0 && !input) {
    file->writer.noteWrittenSize();
    table.wentOut(number, *file, false);
  }
  // Whatever failed, a file being closed leaves the table before the failure is raised.
  table.release(number);
  if (error != 0) {
    raiseStepFailure(error, input ? FailStep::closeInput : FailStep::close, number, systemError,
                     at);
  }
}

void FileTable::closeAll(const CallSite& at) {
  for (int number = 1; number <= kLastNumber; ++number) close(number, at);
}

bool FileTable::findLine(int number, std::string_view lowered, bool skipFirst, const CallSite& at) {
  LineFile& file = impl_->inputFile(number, at);
  impl_->reading = number;
  try {
    return file.reader.findLine(lowered, skipFirst, impl_->scratch, at);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfStringSpace, at);
  }
}

void FileTable::mapBucketsFrom(std::int64_t bytes) {
  impl_->mapFrom = bytes;
}

void FileTable::setBeforeWait(std::function<void()> beforeWait) {
  impl_->beforeWait = std::move(beforeWait);
}

void FileTable::openNamedForInput(std::string_view name, int number, const CallSite& at) {
  openNamedForInput(name, number, "file", at);
}

void FileTable::openNamedForInput(std::string_view name, int number, const char* role,
                                  const CallSite& at) {
  Impl& table = *impl_;
  // The open of a FIFO waits for its writer: what the user sees is brought up to date first.
  if (table.beforeWait) table.beforeWait();
  table.openInput(name, number, role, at);
  LineFile& file = *table.find(number);
  table.startWatching(number);
  switch (table.disk.kindOf(file.handle.fd())) {
    case posix::FileKind::regular: {
      // Its size, for the share of it done; and who it is, which a writing open asks later.
      file.identified = table.disk.identify(file.handle.fd(), file.identity) == 0;
      if (file.identified) table.noteCompared(role, file.identity);
      // How it stands, to tell at the end of its reading whether it changed meanwhile.
      const std::uint8_t index = table.watched[static_cast<std::size_t>(number)];
      FileSeen seen;
      if (index != kUnwatched && table.disk.observe(file.handle.fd(), seen) == 0) {
        table.seenAtOpen[index] = seen;
      }
      break;
    }
    case posix::FileKind::directory:
      // The system opens a directory for reading; refused here, it cannot cost the output file.
      table.release(number);
      raiseStepFailure(kAccessError, FailStep::openRead, number, EISDIR, at);
    case posix::FileKind::mayWait:
      file.reader.waitWith(&table.beforeWait);
      break;
  }
}

// The files of the first two roles are watched (file #1 and file #2, the only ones a run has).
void FileTable::Impl::startWatching(int number) {
  const Label& label = labels[static_cast<std::size_t>(number)];
  std::size_t index = 0;
  while (index < signCount && signs[index].role != label.role) ++index;
  if (index == kWatchedFiles) return;
  if (index == signCount) ++signCount;
  DataSigns& seen = signs[index];
  seen = DataSigns{};
  seenAtOpen[index].reset();
  seen.role = label.role;
  try {
    seen.given.assign(labelGiven(label));
    seen.path.assign(labelPath(label));
  } catch (const std::bad_alloc&) {
    return;  // not watched: a hint is not worth a failure
  }
  watched[static_cast<std::size_t>(number)] = static_cast<std::uint8_t>(index);
}

// A file whose size or times at the end of its reading are not those of its open was written,
// cut or touched while it was read: what was read of it may be neither the old nor the new data.
// And a 26 that ended the reading before the file's end left the rest unread.
void FileTable::Impl::noteChange(int number, const LineFile& file) {
  const std::uint8_t index = watched[static_cast<std::size_t>(number)];
  if (!seenAtOpen[index]) return;
  FileSeen now;
  DataSigns& seen = signs[index];
  if (disk.observe(file.handle.fd(), now) == 0) {
    if (now != *seenAtOpen[index]) seen.changed = true;
    // A 26 before the end: the bytes behind it were never read.
    const off_t mark = file.reader.endMarkAt();
    if (mark >= 0 && now.size > mark + 1) {
      seen.bytesAfterMark = static_cast<std::int64_t>(now.size - mark - 1);
      const bool nextLine = seen.lines == 0 || file.reader.lastLineEndedByReturn();
      seen.markLine = seen.lines + (nextLine ? 1 : 0);
    }
  }
  seenAtOpen[index].reset();
}

// A 10 that stays in a line had no 13 before it: the reader ends a line at a 13 and takes the
// 10 behind it along.
void FileTable::Impl::watch(int number, std::string_view line) {
  DataSigns& seen = signs[watched[static_cast<std::size_t>(number)]];
  ++seen.lines;
  if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) ++seen.blankEnds;
  if (!seen.lineFeeds && std::memchr(line.data(), kLineFeed, line.size()) != nullptr) {
    seen.lineFeeds = true;
  }
  if (!seen.firstLineRead) {
    seen.firstLineRead = true;
    const std::string_view mark(reinterpret_cast<const char*>(kByteOrderMark), 3);
    seen.byteOrderMark = line.starts_with(mark);
  }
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
  return labelPath(impl_->labels[static_cast<std::size_t>(number)]);
}

bool FileTable::describeFailure(const RunEnd& end, FileInQuestion& out) const {
  const Impl& table = *impl_;
  if (end.reason != EndReason::failure || end.step == FailStep::none ||
      end.step == FailStep::readAnswer || end.step == FailStep::lockDirectory) {
    return false;
  }
  const int number = end.fileNumber != 0 ? end.fileNumber : table.reading;
  if (number < 1 || number > kLastNumber) return false;
  const Label& label = table.labels[static_cast<std::size_t>(number)];
  out.role = label.role;
  try {
    out.given.assign(labelGiven(label));
    out.path.assign(labelPath(label));
  } catch (const std::bad_alloc&) {
    out.given.clear();
    out.path.clear();
  }
  out.refusal =
      end.systemError == 0 && end.number == table.refusalError && number == table.refusalNumber
          ? table.refusal
          : nullptr;
  // A line too long in a file of Unix lines: the whole file is one line so far.
  const LineFile* file = table.find(number);
  out.lineFeeds = end.step == FailStep::read && file != nullptr &&
                  file->mode == LineFileMode::input && file->reader.sawBareLineFeed();
  const std::uint8_t index = table.watched[static_cast<std::size_t>(number)];
  if (index != kUnwatched && table.signs[index].lineFeeds) out.lineFeeds = true;
  // The line being read when the read failed follows the lines read.
  if (index != kUnwatched && end.step == FailStep::read) out.line = table.signs[index].lines + 1;
  return true;
}

std::span<const DataSigns> FileTable::dataSigns() const {
  return {impl_->signs.data(), impl_->signCount};
}

ResultOnDisk FileTable::resultOnDisk() const {
  return impl_->result;
}

void FileTable::holdDirectory(const CallSite& at) {
  impl_->directoryLock.hold(impl_->disk, at);
}

int FileTable::directoryLockError() const {
  return impl_->directoryLock.error();
}

int FileTable::remove(std::string_view name) {
  Impl& table = *impl_;
  if (const int refused = table.names.prepare(name, table.cwd, table.name, table.nameEntry);
      refused != 0)
    return EINVAL;
  if (table.nameEntry != nullptr) {
    table.nameEntry->writtenSize = -1;
    table.nameEntry->madeHere = false;
  }
  const int error = table.disk.removeFile(table.name.path);
  return error == ENOENT ? 0 : error;
}

}  // namespace lofra
