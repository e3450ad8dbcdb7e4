// The one way out of a run: the report or "*Break*", every file closed with its data, the key
// wait, and the exit status.
#pragma once

#include "base/clock.h"
#include "base/run_end.h"
#include "console/keys.h"
#include "console/screen.h"
#include "files/file_table.h"

namespace lofra {

// Exit statuses: 0 after a normal end, the error number after a failure report, these otherwise.
inline constexpr int kBreakStatus = 130;
inline constexpr int kHangupStatus = 129;
// A run whose result may be wrong is no plain success: these are numbers no failure has.
inline constexpr int kChangedFileStatus = 80;  // a file changed while it was read
inline constexpr int kLostOutputStatus = 81;   // the screens' text could not all be written

// The status once the end is known whole: a normal end is no success when a file changed while
// it was read (a bucket file that lost lines of file #1 included), or else when the redirected
// standard output failed (outputError, an errno; a reader that went away, EPIPE, is not a
// failure).
int statusAfterAll(int status, bool fileChanged, int outputError);

// Ends the run for this reason: writes the report (or "*Break*"), closes every open file, waits
// for a key when the run failed or broke and keyWait is given, and returns the exit status. The
// caller then restores the terminal and exits. keyWait is the clock that times the short pause
// before the key wait: given only where both standard streams are the terminal, nullptr where
// nobody is there to press a key.
int endRun(RunEnd end, Screen& screen, KeySource& keys, FileTable& files, const Clock* keyWait);

}  // namespace lofra
