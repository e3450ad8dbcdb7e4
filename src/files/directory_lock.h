// The advisory lock on the working directory that keeps two runs from sharing their bucket files.
#pragma once

#include "base/run_end.h"
#include "platform/disk.h"

namespace lofra {

// A flock on the directory itself: no file is made, and the kernel drops it when the process
// dies.
class DirectoryLock {
 public:
  // Takes the lock on the current directory for as long as the process lives; one held by
  // another process raises 70. Where the file system has no such locks, or the directory
  // cannot be opened, the run goes on without. Taken once; a second call does nothing.
  void hold(Disk& disk, const CallSite& at);
  // The errno that kept the lock from being taken, where the run went on without it; 0 if none.
  int error() const { return error_; }

 private:
  FileHandle handle_;
  int error_ = 0;
};

}  // namespace lofra
