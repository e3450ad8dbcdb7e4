/*
 * Takes the lock once; only a lock held elsewhere raises a failure, any other error is just kept.
 */
#include "files/directory_lock.h"

#include "platform/error_numbers.h"

namespace lofra {

void DirectoryLock::hold(Disk& disk, const CallSite& at) {
  if (handle_.isOpen()) return;
  const int error = disk.lockDirectory(".", handle_);
  if (error == EWOULDBLOCK) raiseStepFailure(kDenied, FailStep::lockDirectory, 0, at);
  error_ = error;
}

}  // namespace lofra
