// The error number that stands for a refusal of the platform.
#pragma once

#include "base/run_end.h"

namespace lofra {

// What was under way when the platform refused; it decides an errno the table does not name.
enum class FileStep { openInput, openOutput, openAppend, transfer };

// The error number for errno error met during step; directoryMissing when a directory level
// before the last is not there at all.
int errorNumberFor(int error, FileStep step, bool directoryMissing = false);

}  // namespace lofra
