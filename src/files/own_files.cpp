#include "files/own_files.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "files/file_errors.h"
#include "files/line_bytes.h"
#include "files/line_writer.h"
#include "platform/error_numbers.h"

namespace lofra {
namespace {

// The rules' words, as standard error gives them.
constexpr const char* kNotMadeHere =
    "it is not the file this run made under that name (the name was removed or given to "
    "another file since), so it is neither read nor written";
constexpr const char* kNotRegular =
    "it is a FIFO, a device or a socket, and the output file must be a regular file: it is "
    "neither written nor waited on";
constexpr const char* kPlanted =
    "another file took its name while the run was making it anew (between the look at the old "
    "one and the creation of the new one); nothing was written";
constexpr const char* kNotPlainBucket =
    "a bucket file must be a regular file with one name: a link, a directory or a file with "
    "further names is left alone";
constexpr const char* kMoveItAway = ": it is kept as it is; move it away, then run again";

// The opening starts from the name as prepared.
void startFound(OwnOpening& opening) {
  opening.found.path.assign(opening.name.path);
  opening.found.directoryMissing = false;
  opening.found.listError = 0;
}

}  // namespace

void OwnFiles::setWorkFileMark(std::string_view firstLine) {
  workFileMark_.assign(firstLine);
}

// What stands under the name is looked at first, without opening it (nothing waits): file #1,
// file #2 or a file this run has open is 55; a symbolic link, a FIFO, a device, a socket or a
// file with a second name is 75 and stays, and so does a file that no run left there; a work
// file that an earlier run left is removed. A name planted between the removal and the creation
// makes the creation fail with 75. The new file is held (its pin) for as long as the table keeps
// it as its own.
void OwnFiles::createWork(OwnOpening& opening, OpenMode access, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openWrite;
  const FileRole role = opening.role;
  FoundPath& found = opening.found;
  NameEntry* const entry = opening.entry;
  startFound(opening);
  FileIdentity old;
  int error = disk_.inspect(found.path, old, /*followLink=*/false);
  if (error == 0) {
    refuseOld(found.path, old, role, at);
    // Read on a descriptor held until the name goes, so that what goes is what was read. A file
    // this table made there is its own already.
    FileHandle held;
    const bool ours = entry != nullptr && entry->madeHere && old.sameFile(entry->made);
    const bool there = ours || takeOverLeftover(found.path, old, role, held, at);
    // A file this user may not write is not replaced either; and the descriptor of the new
    // file is made sure of before the old name goes, so that too many open files cost nothing.
    FileHandle spare;
    error = disk_.mayWrite(found.path);
    // Gone already (someone else removed it): the creation finds the name free.
    if (error == ENOENT) error = 0;
    if (error != 0 || (error = disk_.spareDescriptor(spare)) != 0) {
      raiseErrnoOnFile(error, failStep, role, at);
    }
    // A leftover gone since is held by nothing: its device and inode may be a new file's now.
    error = there ? removeIfStill(found.path, old) : 0;
    if (error == EEXIST) raiseOnFile(kAccessError, failStep, role, 0, kPlanted, at);
    if (error != 0) raiseErrnoOnFile(error, failStep, role, at);
    disk_.closeFile(spare);
  } else if (error != ENOENT) {
    raiseErrnoOnFile(error, failStep, role, at, found.directoryMissing);
  }
  const OpenReach reach{.followLastLink = false, .mayWait = false, .keepAccessTime = true};
  error = disk_.openCreating(found.path, access, opening.handle, reach, /*exclusive=*/true);
  madeExclusively(opening, error, at);
  if (entry == nullptr) return;
  entry->madeHere = false;
  if ((error = disk_.duplicate(opening.handle.fd(), entry->pin)) != 0) {
    raiseErrnoOnFile(error, failStep, role, at);
  }
  entry->made = opening.identity;
  entry->madeHere = true;
  entry->appended = false;
}

// What an exclusive creation came to (error, its errno): the file it made, known by who it is, or
// a failure. A name that is taken has been planted since the look at it: trying again would
// remove a file that someone else has just made.
void OwnFiles::madeExclusively(OwnOpening& opening, int error, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openWrite;
  const FileRole role = opening.role;
  if (error == EEXIST) raiseOnFile(kAccessError, failStep, role, 0, kPlanted, at);
  // The name's directory is there when looked up but takes no new file: it has gone since
  // (the current directory removed under the run).
  if (error == ENOENT) opening.found.directoryMissing = true;
  if (error != 0) raiseErrnoOnFile(error, failStep, role, at, opening.found.directoryMissing);
  if ((error = disk_.identify(opening.handle.fd(), opening.identity)) != 0) {
    raiseErrnoOnFile(error, failStep, role, at);
  }
  if (!opening.identity.regular) raiseOnFile(kAccessError, failStep, role, 0, kNotRegular, at);
}

// An old one under its name (in any letter case) is looked at as a work file's is, and gives the
// new file its permission bits, but keeps its name and its bytes until the new file's first
// block (see nameResult).
void OwnFiles::createResult(OwnOpening& opening, UnnamedResult& unnamed, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openWrite;
  const FileRole role = opening.role;
  const PreparedName& name = opening.name;
  FoundPath& found = opening.found;
  startFound(opening);
  FileIdentity old;
  int error = disk_.inspect(found.path, old, /*followLink=*/false);
  if (error == ENOENT) {
    findByCase(disk_, name.path, found);
    const int listError = found.listError;
    if (listError == EMFILE || listError == ENFILE || listError == ENOMEM) {
      error = listError;
    } else if (found.path != name.path) {
      error = disk_.inspect(found.path, old, /*followLink=*/false);
    }
  }
  mode_t permissions = 0666;
  if (error == 0) {
    refuseOld(found.path, old, role, at);
    permissions = old.mode & 0777;
    // A file this user may not write is not replaced either.
    error = disk_.mayWrite(found.path);
    if (error != 0 && error != ENOENT) raiseErrnoOnFile(error, failStep, role, at);
  } else if (error != ENOENT) {
    raiseErrnoOnFile(error, failStep, role, at, found.directoryMissing);
  }
  // Made beside the name it takes, so that it takes it by a rename: the name's directory as
  // found, and the name as given, with ".$$$".
  const std::size_t slash = found.path.rfind('/');
  const std::size_t base = name.path.rfind('/');
  try {
    unnamed.name.assign(found.path);
    unnamed.path.assign(found.path, 0, slash == std::string::npos ? 0 : slash + 1);
    unnamed.path.append(name.path, base == std::string::npos ? 0 : base + 1);
    unnamed.path.append(kUnnamedResultEnding);
  } catch (const std::bad_alloc&) {
    raiseRunTimeError(kOutOfStringSpace, at);
  }
  makeUnnamed(opening, unnamed, error == 0 ? std::optional<mode_t>(permissions) : std::nullopt, at);
}

// Creates the result under its own name, exclusively; a file that an earlier run left there
// (one that never took its name: at most one block) is removed first, anything else refused.
void OwnFiles::makeUnnamed(OwnOpening& opening, const UnnamedResult& unnamed,
                           std::optional<mode_t> oldBits, const CallSite& at) {
  const OpenReach reach{.followLastLink = false, .mayWait = false, .keepAccessTime = false};
  const std::string& path = unnamed.path;
  const mode_t permissions = oldBits.value_or(0666);
  FileHandle& handle = opening.handle;
  int error = disk_.openCreating(path, OpenMode::writeOnly, handle, reach, true, permissions);
  if (error == EEXIST) {
    FileIdentity left;
    error = disk_.inspect(path, left, /*followLink=*/false);
    if (error == 0) {
      refuseOld(path, left, opening.role, at);
      FileHandle held;
      if (takeOverLeftover(path, left, opening.role, held, at)) error = removeIfStill(path, left);
    }
    if (error == ENOENT) error = 0;
    if (error == 0) {
      error = disk_.openCreating(path, OpenMode::writeOnly, handle, reach, true, permissions);
    }
  }
  madeExclusively(opening, error, at);
  // The umask took bits that the old file had; where the file system keeps no such bits, the
  // new file is at most as open as the old one was.
  if (oldBits && (opening.identity.mode & 0777) != permissions) {
    disk_.setPermissions(handle.fd(), permissions);
  }
}

// A rename replaces whatever the name holds and never writes through it; an old file's other
// names keep it. File #1 or file #2 moved under the name since the open is refused as at the
// open.
bool OwnFiles::nameResult(const UnnamedResult& unnamed, FailStep step, const CallSite& at) {
  constexpr FileRole role = FileRole::output;
  FileIdentity there;
  int error = disk_.inspect(unnamed.name, there, /*followLink=*/false);
  const bool replacing = error == 0;
  if (replacing && !there.link) {
    if (const char* words = guard_.refusalFor(there)) {
      raiseOnFile(kAlreadyOpen, step, role, 0, words, at);
    }
  }
  error = disk_.renameFile(unnamed.path, unnamed.name);
  if (error == 0) return replacing;
  std::string words;
  try {
    words.assign(std::strerror(error))
        .append(": the one there is as it was, and what this run wrote stays in ")
        .append(unnamed.path);
  } catch (const std::bad_alloc&) {
    words.clear();
  }
  raiseOnFile(errorNumberFor(error, step, role), step, role, error, words, at);
}

// What stands under the name of a file about to be made: refused (raises), or left to go.
void OwnFiles::refuseOld(const std::string& path, const FileIdentity& old, FileRole role,
                         const CallSite& at) {
  constexpr FailStep failStep = FailStep::openWrite;
  const bool link = old.link;
  FileIdentity target = old;
  // Through a symbolic link, by who the file it leads to is.
  if (!link || disk_.inspect(path, target, /*followLink=*/true) == 0) {
    if (const char* words = guard_.refusalFor(target)) {
      raiseOnFile(kAlreadyOpen, failStep, role, 0, words, at);
    }
  }
  if (link) raiseOnFile(kAccessError, failStep, role, ELOOP, {}, at);
  if (old.directory) raiseOnFile(kAccessError, failStep, role, EISDIR, {}, at);
  const bool work = role == FileRole::bucket;
  if (!old.regular) {
    raiseOnFile(kAccessError, failStep, role, 0, work ? kNotPlainBucket : kNotRegular, at);
  }
  if (work && old.links != 1) raiseOnFile(kAccessError, failStep, role, 0, kNotPlainBucket, at);
}

// A file found under a name the run makes its own: one an earlier run left (true: held open in
// held, from here until its name goes, with its identity in old), gone since (false), or
// refused with 75 and kept.
bool OwnFiles::takeOverLeftover(const std::string& path, FileIdentity& old, FileRole role,
                                FileHandle& held, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openWrite;
  const OpenReach reach{.followLastLink = false, .mayWait = false, .keepAccessTime = true};
  int error = disk_.openFile(path, OpenMode::readOnly, held, reach);
  if (error == ENOENT) return false;  // gone since: its name is free
  FileIdentity now;
  if (error == 0) error = disk_.identify(held.fd(), now);
  if (error == EMFILE || error == ENFILE || error == ENOMEM) {
    raiseErrnoOnFile(error, failStep, role, at);
  }
  if (error == 0 && !now.sameFile(old)) raiseOnFile(kAccessError, failStep, role, 0, kPlanted, at);
  if (error == 0 && now.regular && now.links == 1 && leftBehind(held, now, role)) {
    old = now;
    return true;
  }
  std::string words;
  try {
    if (role == FileRole::bucket) {
      words
          .assign(
              "no earlier run left it there (a bucket file that a run left begins with the "
              "line ")
          .append(workFileMark_)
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
  raiseOnFile(kAccessError, failStep, role, 0, words, at);
}

// Whether the file open on held is what an earlier run leaves under such a name: a work file
// with the mark for its first line, a result that never took its name at most one block. An
// empty file under a work file's name may be one that another program has only begun to write.
bool OwnFiles::leftBehind(const FileHandle& held, const FileIdentity& identity, FileRole role) {
  if (role != FileRole::bucket) return identity.size <= static_cast<off_t>(kOutputBuffer);
  if (workFileMark_.empty()) return false;
  char head[64];
  const std::size_t wanted = std::min(workFileMark_.size() + 1, sizeof head);
  const Transfer got = disk_.readAt(held.fd(), head, wanted, 0);
  if (got.error != 0 || got.bytes < workFileMark_.size()) return false;
  if (std::string_view(head, workFileMark_.size()) != workFileMark_) return false;
  // The mark ends its line: a CR, the end of the data, or the end of the file.
  return got.bytes == workFileMark_.size() || head[workFileMark_.size()] == kReturn ||
         head[workFileMark_.size()] == kEndMark;
}

// Removes the name where it still holds the file who (looked at just before): 0 when it went or
// was not there, EEXIST when another file holds the name now, else the errno.
int OwnFiles::removeIfStill(const std::string& path, const FileIdentity& who) {
  FileIdentity there;
  int error = disk_.inspect(path, there, /*followLink=*/false);
  if (error == 0 && !there.sameFile(who)) return EEXIST;
  if (error == 0) error = disk_.removeFile(path);
  return error == ENOENT ? 0 : error;
}

// A work file's append: the file this run made under the name, or 75 with nothing written.
// Where the name is empty (the file gone, or never made by this table), it is made anew,
// exclusively, as an append makes an absent file.
void OwnFiles::appendWork(OwnOpening& opening, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openAppend;
  const FileRole role = opening.role;
  const bool madeHere = opening.entry != nullptr && opening.entry->madeHere;
  startFound(opening);
  // A FIFO is refused, never waited on; the file's reads (its end) need not touch its inode.
  const OpenReach reach{.followLastLink = false, .mayWait = false, .keepAccessTime = true};
  int error = disk_.openFile(opening.name.path, OpenMode::readWrite, opening.handle, reach);
  if (error == ENOENT) {
    if (madeHere && opening.entry->appended &&
        std::find(lost_.begin(), lost_.end(), opening.entry->given) == lost_.end()) {
      try {
        lost_.push_back(opening.entry->given);
      } catch (const std::bad_alloc&) {
        // Only standard error would have named it.
      }
    }
    createWork(opening, OpenMode::readWrite, at);
    opening.madeAnew = madeHere;
    if (opening.entry != nullptr) opening.entry->appended = true;
    return;
  }
  // A FIFO without a reader, opened without waiting.
  if (error == ENXIO) error = EACCES;
  if (error != 0) raiseErrnoOnFile(error, failStep, role, at);
  if ((error = disk_.identify(opening.handle.fd(), opening.identity)) != 0) {
    raiseErrnoOnFile(error, failStep, role, at);
  }
  // The same file open under another name (a hard link, another spelling) is refused by who it
  // is; and a work file is a regular file with one name, so that no write lands in a file that
  // has another life elsewhere.
  if (const char* words = guard_.openWords(opening.identity)) {
    raiseOnFile(kAlreadyOpen, failStep, role, 0, words, at);
  }
  if (!opening.identity.regular || opening.identity.links != 1) {
    raiseOnFile(kAccessError, failStep, role, 0, kNotPlainBucket, at);
  }
  checkMadeHere(opening, failStep, at);
  opening.entry->appended = true;
}

// A bucket file is read under the rule it was written by: a link or a special file planted in
// its place between two lines is refused, never read; a file gone is not found.
void OwnFiles::readWork(OwnOpening& opening, const CallSite& at) {
  constexpr FailStep failStep = FailStep::openRead;
  const FileRole role = opening.role;
  startFound(opening);
  const OpenReach reach{.followLastLink = false, .mayWait = false, .keepAccessTime = true};
  int error = disk_.openFile(opening.name.path, OpenMode::readOnly, opening.handle, reach);
  const bool madeHere = opening.entry != nullptr && opening.entry->madeHere;
  // The file this run made has gone: not found (53), unless the directory went with it.
  if (error == ENOENT && madeHere) checkDirectoryThere(failStep, at);
  // A link is refused as a write refuses it (75), and standard error names it as the cause.
  if (error != 0) raiseErrnoOnFile(error, failStep, role, at);
  if ((error = disk_.identify(opening.handle.fd(), opening.identity)) != 0) {
    raiseErrnoOnFile(error, failStep, role, at);
  }
  if (!opening.identity.regular || opening.identity.links != 1) {
    raiseOnFile(kAccessError, failStep, role, 0, kNotPlainBucket, at);
  }
  checkMadeHere(opening, failStep, at);
}

// The descriptor of a work file must be the very file this table made under its name, looked
// at on the descriptor (never on the name) before its first byte is read or written.
void OwnFiles::checkMadeHere(const OwnOpening& opening, FailStep step, const CallSite& at) {
  const NameEntry* entry = opening.entry;
  if (entry == nullptr || !entry->madeHere || !entry->made.sameFile(opening.identity)) {
    raiseOnFile(kAccessError, step, opening.role, 0, kNotMadeHere, at);
  }
}

// Where the current directory itself has gone (removed under the run: it has no name left), the
// report says that its path is not there.
void OwnFiles::checkDirectoryThere(FailStep step, const CallSite& at) {
  FileIdentity here;
  if (disk_.inspect(".", here, /*followLink=*/true) == 0 && here.links == 0) {
    raiseOnFile(kNoPath, step, FileRole::bucket, ENOENT, {}, at);
  }
}

// The look and the removal are two calls with nothing between them; the file the table made is
// held until after both, so that no other file can have its device and inode meanwhile.
Removal OwnFiles::remove(const PreparedName& name, NameEntry* entry) {
  FileIdentity there;
  int error = disk_.inspect(name.path, there, /*followLink=*/false);
  if (error == 0) {
    const bool ours = entry != nullptr && entry->madeHere;
    error = ours ? removeIfStill(name.path, entry->made) : EEXIST;
  }
  if (entry != nullptr) {
    entry->writtenSize = -1;
    entry->madeHere = false;
    disk_.closeFile(entry->pin);
  }
  if (error == EEXIST) return {.foreign = true};
  return {.error = error == ENOENT ? 0 : error};
}

}  // namespace lofra
