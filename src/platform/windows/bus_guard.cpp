// Windows refuses to cut a file shorter while a view of it is mapped (SetEndOfFile fails with
// ERROR_USER_MAPPED_FILE, for every process), so the bytes of a mapping made by mapForReading
// stay readable while it lasts: a guarded call always runs to its end. A page that the disk
// cannot give (a network share that went away) ends the process as an access fault would.
#include "platform/bus_guard.h"

namespace lofra {

Guarded runGuarded(void (*body)(void*), void* context) {
  body(context);
  return Guarded::ran;
}

// There is no handler to keep in place.
GuardHold::GuardHold() = default;
GuardHold::~GuardHold() = default;

}  // namespace lofra
