#include "files/file_errors.h"

#include <new>
#include <utility>

#include "platform/error_numbers.h"

namespace lofra {

int errorNumberFor(int error, FailStep step, FileRole role, bool directoryMissing) {
  const bool transfer = isTransfer(step);
  switch (error) {
    case ENOENT:
      if (!transfer) return directoryMissing ? kNoPath : kNotFound;
      break;
    case ENOTDIR:
      return kNoPath;
    case EACCES:
    case EISDIR:
    case EPERM:
      return kAccessError;
    case EROFS:
      return kDenied;
    case ELOOP:
      // A link where the program's own file should be: its opens do not follow one.
      if (isOwn(role)) return kAccessError;
      break;
    case EFBIG:
      // A file-size limit is a disk that is full for this file.
      if (transfer) return kDiskFull;
      break;
    case ENOSPC:
    case EDQUOT:
      // An open that runs out of room could not make the new directory entry.
      return transfer ? kDiskFull : kTooManyFiles;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENAMETOOLONG:
      return kBadName;
    case EIO:
      return kDeviceIo;
    case ENOMEM:
      // The kernel had no memory for the call (a file's pages, a name's lookup).
      return kOutOfMemory;
    case ENXIO:
    case ENODEV:
      return kUnavailable;
    case EOVERFLOW:
      // A size or an inode that the call cannot hold: the file is there, the program cannot
      // take it. The build's 64-bit file offsets leave no such file on Linux.
      return kAccessError;
    default:
      break;
  }
  if (step == FailStep::openRead) return kNotFound;
  if (step == FailStep::openWrite) return kTooManyFiles;
  return kAccessError;
}

void raiseOnFile(int number, FailStep step, FileRole role, int systemError, std::string_view words,
                 const CallSite& at) {
  Failure failure;
  failure.number = static_cast<std::uint8_t>(number);
  failure.systemError = systemError;
  failure.step = step;
  failure.role = role;
  try {
    failure.refusal.assign(words);
  } catch (const std::bad_alloc&) {
    failure.refusal.clear();
  }
  raiseFailure(std::move(failure), at);
}

void raiseErrnoOnFile(int systemError, FailStep step, FileRole role, const CallSite& at,
                      bool directoryMissing) {
  raiseOnFile(errorNumberFor(systemError, step, role, directoryMissing), step, role, systemError,
              {}, at);
}

}  // namespace lofra
