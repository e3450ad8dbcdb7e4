// The error number that stands for a refusal of the platform.
#pragma once

#include <string_view>

#include "base/failure.h"
#include "base/run_end.h"

namespace lofra {

// The error number for errno error met during step on a file of that role (it tells only an
// open apart); directoryMissing when a directory level before the last is not there at all.
// The step decides an errno the table does not name: an open by what it opens for, any later
// step as a transfer of bytes.
int errorNumberFor(int error, FailStep step, FileRole role = FileRole::file,
                   bool directoryMissing = false);

// Raises the failure of a step on a file of that role: the error number, the errno (0 where a
// rule refused) and the rule's words (empty: the errno speaks). Which file it was, the table
// adds on the failure's way out.
[[noreturn]] void raiseOnFile(int number, FailStep step, FileRole role, int systemError,
                              std::string_view words, const CallSite& at);
// The same for the errno that made a call fail, with the error number it stands for.
[[noreturn]] void raiseErrnoOnFile(int systemError, FailStep step, FileRole role,
                                   const CallSite& at, bool directoryMissing = false);

}  // namespace lofra
