#include "ending/ending.h"

#include "base/run_end.h"
#include "ending/messages.h"
#include "files/file_table.h"
#include "platform/error_numbers.h"

namespace lofra {

// Every report address from this file carries its number (see CallFile).
static_assert(callFileOf(__FILE__) == CallFile::ending);

namespace {

// Closes every file; a file whose close fails gives one more report with the place of the
// first failure, and the others are still closed.
void closeEverything(RunEnd& end, Screen& screen, FileTable& files) {
  for (;;) {
    try {
      files.closeAll();
      return;
    } catch (const RunEnd& failure) {
      if (end.reason != EndReason::failure) {
        end = failure;
      }
      screen.sendPlain(failureReport(failure.failure.number, end.failure.callPoint));
    }
  }
}

void waitForAKey(Screen& screen, KeySource& keys, const Clock& clock) {
  screen.sendPlain("\r\nHit any key to return to system");
  screen.present();
  // The short pause, so that a key already on its way is not taken for the answer.
  clock.pause(150);
  keys.discardTypeAhead();
  try {
    keys.waitKey();
  } catch (const RunEnd&) {
    // The terminal went away during the wait: nobody is left to press a key.
  }
  screen.sendPlain("\r\n");
}

int exitStatus(const RunEnd& end) {
  switch (end.reason) {
    case EndReason::normal:
      return 0;
    case EndReason::failure:
      return end.failure.number;
    case EndReason::breakKey:
      return kBreakStatus;
    case EndReason::hangup:
      return kHangupStatus;
    case EndReason::inputEnded:
      return end.failure.number;
  }
  return 0;
}

}  // namespace

int statusAfterAll(int status, bool fileChanged, int outputError) {
  if (status != 0) return status;
  if (fileChanged) return kChangedFileStatus;
  if (outputError != 0 && outputError != EPIPE) return kLostOutputStatus;
  return status;
}

int endRun(RunEnd end, Screen& screen, KeySource& keys, FileTable& files, const Clock* keyWait) {
  if (end.reason == EndReason::failure) {
    screen.sendPlain(failureReport(end.failure.number, end.failure.callPoint));
  } else if (end.reason == EndReason::breakKey) {
    keys.discardTypeAhead();
    screen.sendPlain("*Break*");
  }
  closeEverything(end, screen, files);
  const bool waits = end.reason == EndReason::failure || end.reason == EndReason::breakKey;
  if (waits && keyWait != nullptr) waitForAKey(screen, keys, *keyWait);
  return exitStatus(end);
}

}  // namespace lofra
