// The run: the screens in their fixed order, the two names, the choice to go on, and the
// comparison phases at their fixed points.
#pragma once

#include "base/progress.h"
#include "console/keys.h"
#include "console/screen.h"
#include "files/file_table.h"

namespace lofra {

// Runs every step from the set-up screen to the closing screen, keeping the counts and the
// progress of the comparison in account. Returns at the normal end; a failure, a break or the
// end of a redirected input leaves by RunEnd.
void runFlow(Screen& screen, KeySource& keys, FileTable& files, RunAccount& account);

}  // namespace lofra
