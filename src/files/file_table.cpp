#include "files/file_table.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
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
  bool madeAnew = false;  // an append found the work file gone and made it anew
  // A result made under a name of its own (unnamedPath), which takes its name (namePath) at its
  // first block or its close.
  bool awaitingName = false;
  std::string unnamedPath;
  std::string namePath;
};

// Who a file number is, as standard error names it after a failure. Every opening notes it, so
// it costs stores only: the name and its path are those of the name table's entry, and are
// copied here only where there is no entry or the lookup by case found another path.
struct Label {
  FileRole role = FileRole::file;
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

constexpr std::size_t kComparedFiles = 2;

// A file the user named for the comparison, and who it was when it was opened.
struct ComparedFile {
  FileRole role = FileRole::none;  // none: a free slot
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
    "another file took its name while the run was making it anew (between the look at the old "
    "one and the creation of the new one); nothing was written";
constexpr const char* kIsFileOne =
    "it is file #1 under this or another name, which is never written";
constexpr const char* kIsFileTwo =
    "it is file #2 under this or another name, which is never written";
constexpr const char* kOpenAlready =
    "this run has the file open already, under this or another name";
constexpr const char* kNotPlainBucket =
    "a bucket file must be a regular file with one name: a link, a directory or a file with "
    "further names is left alone";
constexpr const char* kIsLink =
    "it is a symbolic link, and the program's own files are never reached through one";
constexpr const char* kShortWrite = "the disk is full (a write came out short)";
constexpr const char* kMoveItAway = ": it is kept as it is; move it away, then run again";
constexpr std::uint8_t kUnwatched = DataWatch::kUnwatched;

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
  // Who each number was last, for the failures raised on it; and what the lines of the files
  // the user named showed, under the index each number is watched by.
  std::array<Label, kLastNumber + 1> labels;
  DataWatch watch;
  std::array<std::uint8_t, kLastNumber + 1> watched;
  std::array<ComparedFile, kComparedFiles> compared;
  DirectoryLock directoryLock;
  // The output file opened last, and what reached its disk.
  int resultNumber = 0;
  ResultOnDisk result;
  // The bucket size from which a lookup maps its bucket (-1: never).
  std::int64_t mapFrom = -1;
  // The first line of a work file that an earlier run left.
  std::string workFileMark;

  LineFile* find(int number) const {
    return number >= 1 && number <= kLastNumber ? slots[number].get() : nullptr;
  }
  LineFile& inputFile(int number, const CallSite& at) const;
  void label(int number, FileRole role, std::string_view given, bool refused);
  void notePath(int number);
  void describe(Failure& failure, int number) const;
  void describeReading(RunEnd& end, int number) const;
  [[noreturn]] void fail(int error, FailStep step, int number, int systemError, const CallSite& at);
  [[noreturn]] void failWith(int systemError, FailStep step, int number, const CallSite& at,
                             bool directoryMissing = false);
  [[noreturn]] void failFlush(const Flushed& flushed, FailStep step, int number,
                              const CallSite& at);
  [[noreturn]] void refuse(int error, FailStep step, int number, std::string_view words,
                           const CallSite& at);
  void checkOpen(std::string_view fileName, int number, FailStep step, FileRole role,
                 const CallSite& at);
  void openInput(std::string_view fileName, int number, FileRole role, const CallSite& at);
  void startWatching(int number);
  void noteEnd(int number, const LineFile& file);
  std::unique_ptr<LineFile> newFile(LineFileMode mode, const CallSite& at);
  std::unique_ptr<LineFile> openForWriting(std::string_view fileName, int number, LineFileMode mode,
                                           OwnFile kind, const CallSite& at);
  void createOwn(LineFile& file, int number, OpenMode access, const CallSite& at);
  void madeExclusively(LineFile& file, int number, int error, const CallSite& at);
  void createResult(LineFile& file, int number, const CallSite& at);
  void makeUnnamed(LineFile& file, int number, std::optional<mode_t> oldBits, const CallSite& at);
  void nameResult(int number, LineFile& file, FailStep step, const CallSite& at);
  void refuseOld(const std::string& path, const FileIdentity& old, int number, OwnFile kind,
                 const CallSite& at);
  void refuseCompared(const FileIdentity& target, int number, FailStep step, const CallSite& at);
  void takeOverLeftover(const std::string& path, FileIdentity& old, OwnFile kind, FileHandle& held,
                        int number, const CallSite& at);
  bool leftBehind(const FileHandle& held, const FileIdentity& identity, OwnFile kind);
  int removeIfStill(const std::string& path, const FileIdentity& who);
  void appendOwn(LineFile& file, int number, const CallSite& at);
  void appendUsers(LineFile& file, int number, OpenMode access, const CallSite& at);
  void checkMadeHere(const LineFile& file, int number, FailStep step, const CallSite& at);
  void checkDirectoryThere(int number, FailStep step, const CallSite& at);
  void checkIdentity(LineFile& file, int number, OwnFile kind, FailStep step, const CallSite& at);
  void noteCompared(FileRole role, const FileIdentity& identity);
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
void FileTable::Impl::label(int number, FileRole role, std::string_view given, bool refused) {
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

// Adds who the file under number is to a failure of a step on it: its role, name and path, and
// what its lines have shown so far. A name too long to copy is left out, not a failure.
void FileTable::Impl::describe(Failure& failure, int number) const {
  if (number < 1 || number > kLastNumber) return;
  const Label& entry = labels[static_cast<std::size_t>(number)];
  failure.role = entry.role;
  try {
    failure.given.assign(labelGiven(entry));
    failure.path.assign(labelPath(entry));
    // A link where the program's own file should be is refused by its rule, whatever call saw it.
    if (failure.systemError == ELOOP && isOwn(entry.role) && failure.refusal.empty()) {
      failure.refusal.assign(kIsLink);
    }
  } catch (const std::bad_alloc&) {
    failure.given.clear();
    failure.path.clear();
  }
  const std::uint8_t index = watched[static_cast<std::size_t>(number)];
  if (index != kUnwatched && watch.of(index).lineFeeds) failure.lineFeeds = true;
  if (failure.step != FailStep::read) return;
  // A line too long in a file of Unix lines: the whole file is one line so far.
  const LineFile* file = find(number);
  if (file != nullptr && file->mode == LineFileMode::input && file->reader.sawBareLineFeed()) {
    failure.lineFeeds = true;
  }
  // The line being read when the read failed follows the lines read.
  if (index != kUnwatched) failure.line = watch.of(index).lines + 1;
}

// A failure of the reader's, on its way out of the table: the file it was reading. What else
// comes out of a read (a hang-up or a failure of the screens, met where a read waits) is left
// as it is.
void FileTable::Impl::describeReading(RunEnd& end, int number) const {
  if (end.reason != EndReason::failure || end.failure.step != FailStep::read) return;
  if (end.failure.role == FileRole::none) describe(end.failure, number);
}

// A failure of a step on the file under number, with the errno that caused it.
void FileTable::Impl::fail(int error, FailStep step, int number, int systemError,
                           const CallSite& at) {
  Failure failure;
  failure.number = static_cast<std::uint8_t>(error);
  failure.systemError = systemError;
  failure.step = step;
  describe(failure, number);
  raiseFailure(std::move(failure), at);
}

// The same for the errno that made the call fail, with the error number it stands for.
void FileTable::Impl::failWith(int systemError, FailStep step, int number, const CallSite& at,
                               bool directoryMissing) {
  const FileRole role = number >= 1 && number <= kLastNumber
                            ? labels[static_cast<std::size_t>(number)].role
                            : FileRole::file;
  fail(errorNumberFor(systemError, step, role, directoryMissing), step, number, systemError, at);
}

// A flush that failed: a write that came out short is a full disk for the file, and where no
// errno says why, the short write does.
void FileTable::Impl::failFlush(const Flushed& flushed, FailStep step, int number,
                                const CallSite& at) {
  if (!flushed.fileSpent) failWith(flushed.systemError, step, number, at);
  if (flushed.systemError == 0) refuse(kDiskFull, step, number, kShortWrite, at);
  fail(kDiskFull, step, number, flushed.systemError, at);
}

// A refusal by the table's own rule, with the words that standard error gives for it.
void FileTable::Impl::refuse(int error, FailStep step, int number, std::string_view words,
                             const CallSite& at) {
  Failure failure;
  failure.number = static_cast<std::uint8_t>(error);
  failure.step = step;
  try {
    failure.refusal.assign(words);
  } catch (const std::bad_alloc&) {
    failure.refusal.clear();
  }
  describe(failure, number);
  raiseFailure(std::move(failure), at);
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
  label(number, role, fileName, refused != 0);
  if (refused != 0) refuse(refused, step, number, words, at);
  if (number < 1 || number > kLastNumber) raiseRunTimeError(kBadNumber, at);
  if (slots[number]) raiseRunTimeError(kAlreadyOpen, at);
  if (step == FailStep::openRead) return;
  for (int open : openNumbers) {
    if (slots[open]->fullName == name.fullName)
      refuse(kAlreadyOpen, step, number, kOpenAlready, at);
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

// Opens a file for output or for an append alike; the caller admits it to the table. Nothing
// has been written or cut when a check refuses the file.
std::unique_ptr<LineFile> FileTable::Impl::openForWriting(std::string_view fileName, int number,
                                                          LineFileMode mode, OwnFile kind,
                                                          const CallSite& at) {
  const bool append = mode == LineFileMode::append;
  const FailStep failStep = append ? FailStep::openAppend : FailStep::openWrite;
  checkOpen(fileName, number, failStep, kind == OwnFile::work ? FileRole::bucket : FileRole::output,
            at);
  // Whatever this opening writes, the size noted before no longer holds.
  if (nameEntry != nullptr) nameEntry->writtenSize = -1;
  std::unique_ptr<LineFile> file = newFile(mode, at);
  // An append reads the end of the file before it writes.
  const OpenMode access = append ? OpenMode::readWrite : OpenMode::writeOnly;
  if (!append) {
    // A file this open made has nothing to cut: its blocks go from its first byte.
    if (kind == OwnFile::work) {
      createOwn(*file, number, access, at);
    } else {
      createResult(*file, number, at);
    }
    file->writer.placeAt(0);
  } else if (kind == OwnFile::work) {
    appendOwn(*file, number, at);
  } else {
    appendUsers(*file, number, access, at);
  }
  return file;
}

// Makes a work file anew for this run with O_CREAT|O_EXCL, following no link, so that no write
// ever lands in an inode the run did not create. What stands under the name is looked at first,
// without opening it (nothing waits): file #1, file #2 or a file this run has open is 55; a
// symbolic link, a FIFO, a device, a socket or a file with a second name is 75 and stays, and so
// does a file that no run left there; a work file that an earlier run left is removed. A name
// planted between the removal and the creation makes the creation fail with 75: trying again
// would remove a file that someone else has just made. The new file is held (its pin) for as
// long as the table keeps it as its own.
void FileTable::Impl::createOwn(LineFile& file, int number, OpenMode access, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openWrite;
  found.path.assign(name.path);
  found.directoryMissing = false;
  found.listError = 0;
  FileIdentity old;
  int error = disk.inspect(found.path, old, /*followLink=*/false);
  notePath(number);
  if (error == 0) {
    refuseOld(found.path, old, number, OwnFile::work, at);
    // Read on a descriptor held until the name goes, so that what goes is what was read. A file
    // this table made there is its own already.
    FileHandle held;
    const bool ours = nameEntry != nullptr && nameEntry->madeHere && old.sameFile(nameEntry->made);
    if (!ours) takeOverLeftover(found.path, old, OwnFile::work, held, number, at);
    // A file this user may not write is not replaced either; and the descriptor of the new
    // file is made sure of before the old name goes, so that too many open files cost nothing.
    FileHandle spare;
    error = disk.mayWrite(found.path);
    // Gone already (someone else removed it): the creation finds the name free.
    if (error == ENOENT) error = 0;
    if (error != 0 || (error = disk.spareDescriptor(spare)) != 0) {
      failWith(error, failStep, number, at);
    }
    error = removeIfStill(found.path, old);
    if (error == EEXIST) refuse(kAccessError, failStep, number, kPlanted, at);
    if (error != 0) failWith(error, failStep, number, at);
    disk.closeFile(spare);
  } else if (error != ENOENT) {
    failWith(error, failStep, number, at, found.directoryMissing);
  }
  const OpenReach reach{.followLastLink = false, .mayWait = false, .keepAccessTime = true};
  error = disk.openCreating(found.path, access, file.handle, reach, /*exclusive=*/true);
  madeExclusively(file, number, error, at);
  if (nameEntry == nullptr) return;
  nameEntry->madeHere = false;
  if ((error = disk.duplicate(file.handle.fd(), nameEntry->pin)) != 0) {
    failWith(error, failStep, number, at);
  }
  nameEntry->made = file.identity;
  nameEntry->madeHere = true;
}

// What an exclusive creation came to (error, its errno): the file it made, known by who it is, or
// a failure. A name that is taken has been planted since the look at it: trying again would
// remove a file that someone else has just made.
void FileTable::Impl::madeExclusively(LineFile& file, int number, int error, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openWrite;
  if (error == EEXIST) refuse(kAccessError, failStep, number, kPlanted, at);
  // The name's directory is there when looked up but takes no new file: it has gone since
  // (the current directory removed under the run).
  if (error == ENOENT) found.directoryMissing = true;
  if (error != 0) failWith(error, failStep, number, at, found.directoryMissing);
  if ((error = disk.identify(file.handle.fd(), file.identity)) != 0) {
    failWith(error, failStep, number, at);
  }
  file.identified = true;
  if (!file.identity.regular) refuse(kAccessError, failStep, number, kNotRegular, at);
}

// The output file: an old one under its name (in any letter case) is looked at as a work
// file's is, and gives the new file its permission bits, but keeps its name and its bytes
// until the new file's first block (see nameResult).
void FileTable::Impl::createResult(LineFile& file, int number, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openWrite;
  found.path.assign(name.path);
  found.directoryMissing = false;
  found.listError = 0;
  FileIdentity old;
  int error = disk.inspect(found.path, old, /*followLink=*/false);
  if (error == ENOENT) {
    findByCase(disk, name.path, found);
    const int listError = found.listError;
    if (listError == EMFILE || listError == ENFILE || listError == ENOMEM) {
      error = listError;
    } else if (found.path != name.path) {
      error = disk.inspect(found.path, old, /*followLink=*/false);
    }
  }
  notePath(number);
  mode_t permissions = 0666;
  if (error == 0) {
    refuseOld(found.path, old, number, OwnFile::result, at);
    permissions = old.mode & 0777;
    // A file this user may not write is not replaced either.
    error = disk.mayWrite(found.path);
    if (error != 0 && error != ENOENT) failWith(error, failStep, number, at);
  } else if (error != ENOENT) {
    failWith(error, failStep, number, at, found.directoryMissing);
  }
  // Made beside the name it takes, so that it takes it by a rename: the name's directory as
  // found, and the name as given, with ".$$$".
  const std::size_t slash = found.path.rfind('/');
  const std::size_t base = name.path.rfind('/');
  try {
    file.namePath.assign(found.path);
    file.unnamedPath.assign(found.path, 0, slash == std::string::npos ? 0 : slash + 1);
    file.unnamedPath.append(name.path, base == std::string::npos ? 0 : base + 1);
    file.unnamedPath.append(kUnnamedResultEnding);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfStringSpace, at);
  }
  makeUnnamed(file, number, error == 0 ? std::optional<mode_t>(permissions) : std::nullopt, at);
  file.awaitingName = true;
}

// Creates the result under its own name, exclusively; a file that an earlier run left there
// (one that never took its name: at most one block) is removed first, anything else refused.
void FileTable::Impl::makeUnnamed(LineFile& file, int number, std::optional<mode_t> oldBits,
                                  const CallSite& at) {
  const OpenReach reach{.followLastLink = false, .mayWait = false, .keepAccessTime = false};
  const std::string& path = file.unnamedPath;
  const mode_t permissions = oldBits.value_or(0666);
  int error = disk.openCreating(path, OpenMode::writeOnly, file.handle, reach, true, permissions);
  if (error == EEXIST) {
    FileIdentity left;
    error = disk.inspect(path, left, /*followLink=*/false);
    if (error == 0) {
      refuseOld(path, left, number, OwnFile::result, at);
      FileHandle held;
      takeOverLeftover(path, left, OwnFile::result, held, number, at);
      error = removeIfStill(path, left);
    }
    if (error == ENOENT) error = 0;
    if (error == 0) {
      error = disk.openCreating(path, OpenMode::writeOnly, file.handle, reach, true, permissions);
    }
  }
  madeExclusively(file, number, error, at);
  // The umask took bits that the old file had; where the file system keeps no such bits, the
  // new file is at most as open as the old one was.
  if (oldBits && (file.identity.mode & 0777) != permissions) {
    disk.setPermissions(file.handle.fd(), permissions);
  }
}

// The result's first block has gone out (or it closes with none): it takes its name, by a rename,
// which replaces whatever the name holds and never writes through it; an old file's other names
// keep it. File #1 or file #2 moved under the name since the open is refused as at the open.
// Whatever fails, the file leaves the table first: what it holds stays under its own name.
void FileTable::Impl::nameResult(int number, LineFile& file, FailStep step, const CallSite& at) {
  file.awaitingName = false;
  FileIdentity there;
  int error = disk.inspect(file.namePath, there, /*followLink=*/false);
  const bool replacing = error == 0;
  if (replacing && !S_ISLNK(there.mode)) {
    try {
      refuseCompared(there, number, step, at);
    } catch (const RunEnd&) {
      release(number);
      throw;
    }
  }
  error = disk.renameFile(file.unnamedPath, file.namePath);
  if (error != 0) {
    Failure failure;
    failure.number = static_cast<std::uint8_t>(errorNumberFor(error, step, FileRole::output));
    failure.systemError = error;
    failure.step = step;
    try {
      failure.refusal.assign(std::strerror(error))
          .append(": the one there is as it was, and what this run wrote stays in ")
          .append(file.unnamedPath);
    } catch (const std::bad_alloc&) {
      failure.refusal.clear();
    }
    describe(failure, number);
    release(number);
    raiseFailure(std::move(failure), at);
  }
  if (number != resultNumber) return;
  result.named = true;
  result.replaced = replacing;
}

// A file found under a name the run makes its own: one an earlier run left (held open in held,
// from here until its name goes, with its identity in old), or refused with 75 and kept.
void FileTable::Impl::takeOverLeftover(const std::string& path, FileIdentity& old, OwnFile kind,
                                       FileHandle& held, int number, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openWrite;
  const OpenReach reach{.followLastLink = false, .mayWait = false, .keepAccessTime = true};
  int error = disk.openFile(path, OpenMode::readOnly, held, reach);
  if (error == ENOENT) return;  // gone since: its name is free
  FileIdentity now;
  if (error == 0) error = disk.identify(held.fd(), now);
  if (error == EMFILE || error == ENFILE || error == ENOMEM) failWith(error, failStep, number, at);
  if (error == 0 && !now.sameFile(old)) refuse(kAccessError, failStep, number, kPlanted, at);
  if (error == 0 && now.regular && now.links == 1 && leftBehind(held, now, kind)) {
    old = now;
    return;
  }
  std::string words;
  try {
    if (kind == OwnFile::work) {
      words
          .assign(
              "no earlier run left it there (a bucket file that a run left begins with the "
              "line ")
          .append(workFileMark)
          .append(")");
    } else {
      words.assign("the new output file is made as ")
          .append(path)
          .append(
              " until its first block, and no earlier run left the file there (one it left "
              "holds at most 512 bytes)");
    }
    words.append(kMoveItAway);
  } catch (const std::bad_alloc&) {
    words.clear();
  }
  refuse(kAccessError, failStep, number, words, at);
}

// Whether the file open on held is what an earlier run leaves under such a name: a work file
// with the mark for its first line, a result that never took its name at most one block. An
// empty file under a work file's name may be one that another program has only begun to write.
bool FileTable::Impl::leftBehind(const FileHandle& held, const FileIdentity& identity,
                                 OwnFile kind) {
  if (kind == OwnFile::result) return identity.size <= static_cast<off_t>(kOutputBuffer);
  if (workFileMark.empty()) return false;
  char head[64];
  const std::size_t wanted = std::min(workFileMark.size() + 1, sizeof head);
  const Transfer got = disk.readAt(held.fd(), head, wanted, 0);
  if (got.error != 0 || got.bytes < workFileMark.size()) return false;
  if (std::string_view(head, workFileMark.size()) != workFileMark) return false;
  // The mark ends its line: a CR, the end of the data, or the end of the file.
  return got.bytes == workFileMark.size() || head[workFileMark.size()] == kReturn ||
         head[workFileMark.size()] == kEndMark;
}

// Removes the name where it still holds the file who (looked at just before): 0 when it went or
// was not there, EEXIST when another file holds the name now, else the errno.
int FileTable::Impl::removeIfStill(const std::string& path, const FileIdentity& who) {
  FileIdentity there;
  int error = disk.inspect(path, there, /*followLink=*/false);
  if (error == 0 && !there.sameFile(who)) return EEXIST;
  if (error == 0) error = disk.removeFile(path);
  return error == ENOENT ? 0 : error;
}

// What stands under the name of a file about to be made: refused (raises), or left to go.
void FileTable::Impl::refuseOld(const std::string& path, const FileIdentity& old, int number,
                                OwnFile kind, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openWrite;
  const bool link = S_ISLNK(old.mode);
  FileIdentity target = old;
  // Through a symbolic link, by who the file it leads to is.
  if (!link || disk.inspect(path, target, /*followLink=*/true) == 0) {
    refuseCompared(target, number, failStep, at);
  }
  if (link) fail(kAccessError, failStep, number, ELOOP, at);
  if (S_ISDIR(old.mode)) fail(kAccessError, failStep, number, EISDIR, at);
  if (!old.regular) {
    refuse(kAccessError, failStep, number, kind == OwnFile::result ? kNotRegular : kNotPlainBucket,
           at);
  }
  if (kind == OwnFile::work && old.links != 1)
    refuse(kAccessError, failStep, number, kNotPlainBucket, at);
}

// File #1, file #2 or a file this run has open, where a file of the program's own is to be made
// or to take its name, is refused with 55.
void FileTable::Impl::refuseCompared(const FileIdentity& target, int number, FailStep step,
                                     const CallSite& at) {
  for (const ComparedFile& named : compared) {
    if (named.role == FileRole::none || !named.identity.sameFile(target)) continue;
    // Only file #1 and file #2 are kept as compared.
    refuse(kAlreadyOpen, step, number, named.role == FileRole::fileOne ? kIsFileOne : kIsFileTwo,
           at);
  }
  for (int open : openNumbers) {
    LineFile& other = *slots[open];
    if (!other.identified) {
      other.identified = disk.identify(other.handle.fd(), other.identity) == 0;
    }
    if (other.identified && other.identity.sameFile(target)) {
      refuse(kAlreadyOpen, step, number, kOpenAlready, at);
    }
  }
}

// A work file's append: the file this run made under the name, or 75 with nothing written.
// Where the name is empty (the file gone, or never made by this table), it is made anew,
// exclusively, as an append makes an absent file.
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
  if (error == ENOENT) {
    createOwn(file, number, OpenMode::readWrite, at);
    file.madeAnew = madeHere;
  } else {
    // A FIFO without a reader, opened without waiting.
    if (error == ENXIO) error = EACCES;
    if (error != 0) {
      failWith(error, failStep, number, at);
    }
    checkIdentity(file, number, OwnFile::work, failStep, at);
    checkMadeHere(file, number, failStep, at);
  }
  if (int scanError = file.writer.placeAppend(file.identity)) {
    failWith(scanError, failStep, number, at);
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
    if (error == 0) fail(kAccessError, failStep, number, EACCES, at);
  }
  notePath(number);
  if (error != 0) {
    failWith(error, failStep, number, at, found.directoryMissing);
  }
  checkIdentity(file, number, OwnFile::result, failStep, at);
  if (int scanError = file.writer.placeAppend(file.identity)) {
    failWith(scanError, failStep, number, at);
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
void FileTable::Impl::checkDirectoryThere(int number, FailStep step, const CallSite& at) {
  FileIdentity here;
  if (disk.inspect(".", here, /*followLink=*/true) == 0 && here.links == 0) {
    fail(kNoPath, step, number, ENOENT, at);
  }
}

// The test for a second opening by the file itself, not only its name: a hard link, a linked
// directory or another spelling reach the same device and inode. A work file must be a regular
// file with one name, so that no write lands in a file that has another life elsewhere.
void FileTable::Impl::checkIdentity(LineFile& file, int number, OwnFile kind, FailStep failStep,
                                    const CallSite& at) {
  if (int error = disk.identify(file.handle.fd(), file.identity)) {
    failWith(error, failStep, number, at);
  }
  file.identified = true;
  for (int open : openNumbers) {
    LineFile& other = *slots[open];
    if (!other.identified) {
      other.identified = disk.identify(other.handle.fd(), other.identity) == 0;
    }
    if (other.identified && other.identity.sameFile(file.identity)) {
      refuse(kAlreadyOpen, failStep, number, kOpenAlready, at);
    }
  }
  if (kind == OwnFile::work && (!file.identity.regular || file.identity.links != 1)) {
    refuse(kAccessError, failStep, number, kNotPlainBucket, at);
  }
}

// The files of the comparison are kept by who they are, so that the output file is never one
// of them, also after file #1 is closed.
void FileTable::Impl::noteCompared(FileRole role, const FileIdentity& identity) {
  if (role != FileRole::fileOne && role != FileRole::fileTwo) return;
  for (ComparedFile& named : compared) {
    if (named.role != FileRole::none && named.role != role) continue;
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

void FileTable::Impl::openInput(std::string_view fileName, int number, FileRole role,
                                const CallSite& at) {
  checkOpen(fileName, number, FailStep::openRead, role, at);
  std::unique_ptr<LineFile> file = newFile(LineFileMode::input, at);
  int error = openExisting(disk, name.path, OpenMode::readOnly, file->handle, found);
  notePath(number);
  if (error != 0) {
    failWith(error, FailStep::openRead, number, at, found.directoryMissing);
  }
  watched[static_cast<std::size_t>(number)] = kUnwatched;
  admit(number, std::move(file));
}

// A bucket file is read under the rule it was written by: a link or a special file planted in
// its place between two lines is refused, never read.
void FileTable::openForInput(std::string_view name, int number, OwnFile kind, const CallSite& at) {
  Impl& table = *impl_;
  if (kind == OwnFile::result) raiseRunTimeError(kBadMode, at);
  table.checkOpen(name, number, FailStep::openRead, FileRole::bucket, at);
  std::unique_ptr<LineFile> file = table.newFile(LineFileMode::input, at);
  const OpenReach reach{.followLastLink = false, .mayWait = false, .keepAccessTime = true};
  table.found.path.assign(table.name.path);
  table.found.directoryMissing = false;
  table.found.listError = 0;
  int error = table.disk.openFile(table.name.path, OpenMode::readOnly, file->handle, reach);
  const bool madeHere = table.nameEntry != nullptr && table.nameEntry->madeHere;
  // The file this run made has gone: not found (53), unless the directory went with it.
  if (error == ENOENT && madeHere) table.checkDirectoryThere(number, FailStep::openRead, at);
  // A link is refused as a write refuses it (75), and standard error names it as the cause.
  if (error != 0) table.failWith(error, FailStep::openRead, number, at);
  if ((error = table.disk.identify(file->handle.fd(), file->identity)) != 0) {
    table.failWith(error, FailStep::openRead, number, at);
  }
  file->identified = true;
  if (!file->identity.regular || file->identity.links != 1) {
    table.refuse(kAccessError, FailStep::openRead, number, kNotPlainBucket, at);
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
    // Nothing of it is on the disk, and it has not taken its name yet.
    impl_->result = {};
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

// The reader's failures leave the table through these three, each made whole on its way out
// with the file it was reading.
bool FileTable::atEnd(int number, const CallSite& at) {
  LineFile& file = impl_->inputFile(number, at);
  try {
    return file.reader.atDataEnd(at);
  } catch (RunEnd& end) {
    impl_->describeReading(end, number);
    throw;
  }
}

void FileTable::readLine(int number, std::string& line, const CallSite& at) {
  LineFile* file = impl_->find(number);
  if (file == nullptr) raiseRunTimeError(kBadNumber, at);
  if (file->mode != LineFileMode::input) raiseRunTimeError(kPastEnd, at);
  try {
    if (file->reader.atDataEnd(at)) raiseRunTimeError(kPastEnd, at);
    file->reader.readLineInto(line, at);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfStringSpace, at);
  } catch (RunEnd& end) {
    impl_->describeReading(end, number);
    throw;
  }
  const std::uint8_t index = impl_->watched[static_cast<std::size_t>(number)];
  if (index != kUnwatched) impl_->watch.see(index, line);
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
  if (input && table.watched[static_cast<std::size_t>(number)] != kUnwatched) {
    table.noteEnd(number, *file);
  }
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
}

bool FileTable::findLine(int number, std::string_view lowered, bool skipFirst, const CallSite& at) {
  LineFile& file = impl_->inputFile(number, at);
  try {
    return file.reader.findLine(lowered, skipFirst, impl_->scratch, at);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfStringSpace, at);
  } catch (RunEnd& end) {
    impl_->describeReading(end, number);
    throw;
  }
}

void FileTable::mapBucketsFrom(std::int64_t bytes) {
  impl_->mapFrom = bytes;
}

void FileTable::setBeforeWait(std::function<void()> beforeWait) {
  impl_->beforeWait = std::move(beforeWait);
}

void FileTable::openNamedForInput(std::string_view name, int number, FileRole role,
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
        table.watch.noteOpen(index, seen);
      }
      break;
    }
    case posix::FileKind::directory:
      // The system opens a directory for reading; refused here, it cannot cost the output file.
      table.release(number);
      table.fail(kAccessError, FailStep::openRead, number, EISDIR, at);
    case posix::FileKind::mayWait:
      file.reader.waitWith(&table.beforeWait);
      break;
  }
}

// File #1 and file #2 are watched, from their first line.
void FileTable::Impl::startWatching(int number) {
  const Label& entry = labels[static_cast<std::size_t>(number)];
  watched[static_cast<std::size_t>(number)] =
      watch.start(entry.role, labelGiven(entry), labelPath(entry));
}

// The end of a watched file's reading, seen on its descriptor.
void FileTable::Impl::noteEnd(int number, const LineFile& file) {
  const std::uint8_t index = watched[static_cast<std::size_t>(number)];
  if (!watch.openSeen(index)) return;
  FileSeen now;
  const bool asked = disk.observe(file.handle.fd(), now) == 0;
  watch.noteEnd(index, asked ? &now : nullptr, file.reader.endMarkAt(),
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
  return labelPath(impl_->labels[static_cast<std::size_t>(number)]);
}

std::span<const DataSigns> FileTable::dataSigns() const {
  return impl_->watch.all();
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

// The look and the removal are two calls with nothing between them; the file the table made
// is held until after both, so that no other file can have its device and inode meanwhile.
Removal FileTable::remove(std::string_view name) {
  Impl& table = *impl_;
  if (const int refused = table.names.prepare(name, table.cwd, table.name, table.nameEntry);
      refused != 0)
    return {.error = EINVAL};
  NameEntry* const entry = table.nameEntry;
  FileIdentity there;
  int error = table.disk.inspect(table.name.path, there, /*followLink=*/false);
  if (error == 0) {
    const bool ours = entry != nullptr && entry->madeHere;
    error = ours ? table.removeIfStill(table.name.path, entry->made) : EEXIST;
  }
  if (entry != nullptr) {
    entry->writtenSize = -1;
    entry->madeHere = false;
    table.disk.closeFile(entry->pin);
  }
  if (error == EEXIST) return {.foreign = true};
  return {.error = error == ENOENT ? 0 : error};
}

bool FileTable::madeAnew(int number) const {
  const LineFile* file = impl_->find(number);
  return file != nullptr && file->madeAnew;
}

void FileTable::setWorkFileMark(std::string_view firstLine) {
  impl_->workFileMark.assign(firstLine);
}

}  // namespace lofra
