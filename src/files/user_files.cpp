#include "files/user_files.h"

#include "files/file_errors.h"
#include "platform/error_numbers.h"

namespace lofra {

void openUsersForReading(Disk& disk, SameFileGuard& guard, UserOpening& opening,
                         const CallSite& at) {
  constexpr FailStep failStep = FailStep::openRead;
  FoundPath& found = opening.found;
  const int error =
      openExisting(disk, opening.name.path, OpenMode::readOnly, opening.handle, found);
  if (error != 0) raiseErrnoOnFile(error, failStep, opening.role, at, found.directoryMissing);
  opening.kind = disk.kindOf(opening.handle.fd());
  if (opening.kind == posix::FileKind::directory) {
    raiseOnFile(kAccessError, failStep, opening.role, EISDIR, {}, at);
  }
  if (opening.kind != posix::FileKind::regular) return;
  opening.identified = disk.identify(opening.handle.fd(), opening.identity) == 0;
  if (opening.identified) guard.noteCompared(opening.role, opening.identity);
}

void openUsersForAppend(Disk& disk, const SameFileGuard& guard, UserOpening& opening,
                        const CallSite& at) {
  constexpr FailStep failStep = FailStep::openAppend;
  const FileRole role = opening.role;
  FoundPath& found = opening.found;
  const OpenReach reach{.followLastLink = false, .mayWait = true, .keepAccessTime = false};
  constexpr OpenMode access = OpenMode::readWrite;
  int error = openExisting(disk, opening.name.path, access, opening.handle, found, reach);
  if (error == ENOENT && !found.directoryMissing) {
    error = disk.openCreating(found.path, access, opening.handle, reach, /*exclusive=*/true);
    if (error == EEXIST) error = EACCES;
    if (error == ENOENT) found.directoryMissing = true;
  } else if (error == EACCES || error == EPERM) {
    // A file that can be written but not read cannot be scanned for its end.
    FileHandle probe;
    error = disk.openFile(found.path, OpenMode::writeOnly, probe, reach);
    if (error == 0) raiseOnFile(kAccessError, failStep, role, EACCES, {}, at);
  }
  if (error != 0) raiseErrnoOnFile(error, failStep, role, at, found.directoryMissing);
  // The test for a second opening by the file itself, not only its name: a hard link, a linked
  // directory or another spelling reach the same device and inode.
  if ((error = disk.identify(opening.handle.fd(), opening.identity)) != 0) {
    raiseErrnoOnFile(error, failStep, role, at);
  }
  if (const char* words = guard.openWords(opening.identity)) {
    raiseOnFile(kAlreadyOpen, failStep, role, 0, words, at);
  }
}

}  // namespace lofra
