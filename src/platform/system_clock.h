// The system's steady clock: the one place the program reads the time and waits for it to pass.
#pragma once

#include "base/clock.h"

namespace lofra {

// The monotonic clock of the system, for the whole run.
const Clock& systemClock();

}  // namespace lofra
