// The error numbers the line files raise, and the one that stands for a refusal of the platform.
#pragma once

namespace lofra {

enum FileError : int {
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
enum class FileStep { openInput, openOutput, openAppend, transfer };

// The error number for errno error met during step; directoryMissing when a directory level
// before the last is not there at all.
int errorNumberFor(int error, FileStep step, bool directoryMissing = false);

}  // namespace lofra
