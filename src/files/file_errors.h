// The error number that stands for a refusal of the platform.
#pragma once

#include "base/failure.h"
#include "base/run_end.h"

namespace lofra {

// The error number for errno error met during step on a file of that role (it tells only an
// open apart); directoryMissing when a directory level before the last is not there at all.
// The step decides an errno the table does not name: an open by what it opens for, any later
// step as a transfer of bytes.
int errorNumberFor(int error, FailStep step, FileRole role = FileRole::file,
                   bool directoryMissing = false);

}  // namespace lofra
